/*
 * Tests update signatures from the bottom up: the Ed25519 check on raw bytes, the text that gets
 * signed for a release, the check of a whole release, and the choice of the key. release_signed
 * takes its key from ZQM_UPDATE_KEY when that holds a usable one, so the tests set the variable
 * before they ask. Signatures for releases are made while the test runs, with the private half of
 * the test key, over the same text that signed_message builds.
 */
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "manager/selfupdate/signature.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::selfupdate {
namespace {

using test::selfupdate::sign_with_test_key;
using test::selfupdate::test_public_key;

// The caller must pass valid hexadecimal for exactly the 32 bytes of a key, since the bytes are
// copied into a fixed array.
PublicKey key_of(const std::string& hex) {
  const auto bytes = core::from_hex(hex);
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Built from a range, not from a C string, because a message may contain zero bytes.
std::string bytes_text(const std::string& hex) {
  const auto bytes = core::from_hex(hex);
  return std::string(bytes->begin(), bytes->end());
}

// Key and signature are hexadecimal too: 64 digits for the 32-byte public key and 128 for the
// 64-byte signature.
struct Vector {
  const char* name;
  const char* key;
  const char* message;  // hexadecimal
  const char* signature;
};

// RFC 8032, section 7.1.
const Vector kVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138ac17ad9bef1177331a704"},
};

TEST(Ed25519Verify, AcceptsTheRfcVectorsAndRefusesAnyFlippedBit) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto key = key_of(v.key);
    const auto message = bytes_text(v.message);
    const auto signature = *core::from_hex(v.signature);
    EXPECT_TRUE(ed25519_verify(key, message, signature));

    // An empty message has no bit to flip; the longer message below is tried for each vector.
    if (!message.empty()) {
      auto changed = message;
      changed[changed.size() / 2] ^= 0x01;
      EXPECT_FALSE(ed25519_verify(key, changed, signature)) << "message bit";
    }
    EXPECT_FALSE(ed25519_verify(key, message + "x", signature)) << "longer message";
    // An Ed25519 signature is two 32-byte halves, the point R and the number S. These positions
    // are the first and last byte of each half, so a check that ignored part of either would show.
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      auto changed = signature;
      changed[at] ^= 0x04;
      EXPECT_FALSE(ed25519_verify(key, message, changed)) << "signature byte " << at;
    }
    for (const std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
      auto changed = key;
      changed[at] ^= 0x02;
      EXPECT_FALSE(ed25519_verify(changed, message, signature)) << "key byte " << at;
    }
    // A signature that is one byte short must be refused by its length, before 64 bytes are read
    // from it.
    EXPECT_FALSE(ed25519_verify(key, message, std::span(signature).first(63))) << "short signature";
  }
}

// Fills the three fields that go into the signed text, and the url. The signature stays at its
// default until a test sets it.
model::Release release_for(const std::string& sha256) {
  model::Release release;
  release.version = "0.5.0";
  release.platform = "macos";
  release.url = "https://example.invalid/update.dmg";
  release.sha256 = sha256;
  return release;
}

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

std::string upper(std::string text) {
  // toupper is defined only for values of unsigned char and EOF, so a negative char has to be
  // converted first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ReleaseSigned, SignedMessageCarriesTheDigestInLowerCase) {
  // The release states its digest in capitals, yet the text to sign has it in lower case; signer
  // and checker thus agree however the digest is written.
  auto release = release_for(upper(kDigest));
  EXPECT_EQ(signed_message(release), "vessik-app-1:0.5.0:macos:" + kDigest);
}

TEST(ReleaseSigned, ChecksTheTrimmedSignatureWithTheChosenKey) {
  test::ScopedEnv key("ZQM_UPDATE_KEY", test_public_key().c_str());
  const auto good = sign_with_test_key("vessik-app-1:0.5.0:macos:" + kDigest);
  // A genuine signature by the right key, but over a text with capital digits. It must fail,
  // because the check rebuilds the text in lower case.
  const auto over_capitals = sign_with_test_key("vessik-app-1:0.5.0:macos:" + upper(kDigest));

  struct Case {
    const char* name;
    std::string sha256;
    std::string signature;
    bool signed_ok;
  };
  // Good is 128 digits long. Dropping one leaves an odd 127, dropping two leaves 63 bytes, and
  // adding "00" makes 65. Blanks are forgiven at the ends but not in the middle. The other digest
  // differs in its first digit alone, 0 for 9.
  const Case cases[] = {
      {"lower-case digest", kDigest, good, true},
      {"capital digest, signed over lower case", upper(kDigest), good, true},
      {"capital digest, signed over capitals", upper(kDigest), over_capitals, false},
      {"capital signature digits", kDigest, upper(good), true},
      {"blanks and a line end around", kDigest, "  " + good + " \r\n", true},
      {"a blank inside", kDigest, good.substr(0, 64) + " " + good.substr(64), false},
      {"empty", kDigest, "", false},
      {"odd length", kDigest, good.substr(1), false},
      {"63 bytes", kDigest, good.substr(2), false},
      {"65 bytes", kDigest, good + "00", false},
      {"not hexadecimal", kDigest, "zz" + good.substr(2), false},
      {"another digest", "0" + kDigest.substr(1), good, false},
  };
  for (const auto& c : cases) {
    auto release = release_for(c.sha256);
    release.signature = c.signature;
    EXPECT_EQ(release_signed(release), c.signed_ok) << c.name;
  }

  auto release = release_for(kDigest);
  release.signature = good;
  release.version = "0.5.1";
  EXPECT_FALSE(release_signed(release)) << "another version";
  // The version is put back before the platform changes, so each refusal has a single cause. Both
  // fields are in the signed text, which ties a signature to one version on one platform.
  release.version = "0.5.0";
  release.platform = "windows";
  EXPECT_FALSE(release_signed(release)) << "another platform";
}

TEST(UpdateKey, EnvironmentKeyOnlyWhenItIs32Bytes) {
  const auto builtin = key_of(kMakerUpdateKey);
  const auto test_key = key_of(test_public_key());
  test::ScopedEnv keep("ZQM_UPDATE_KEY");
  // Values that are no key at all lead to the built-in key and not to an error; nullptr stands for
  // the variable being unset.
  const std::pair<const char*, PublicKey> cases[] = {
      {nullptr, builtin},
      {"", builtin},
      {"words, not a key", builtin},
      {"\t", builtin},
  };
  for (const auto& [value, expected] : cases) {
    test::set_env("ZQM_UPDATE_KEY", value);
    EXPECT_EQ(update_key(), expected) << (value ? value : "(unset)");
  }
  const auto hex = test_public_key();
  // Only 64 digits count, in either letter case and with blanks around them. 63 or 65 digits do
  // not make whole bytes, and 66 make 33 bytes, so these fall back to the built-in key.
  for (const auto& [value, expected] : std::vector<std::pair<std::string, PublicKey>>{
           {hex, test_key},
           {" " + upper(hex) + "\n", test_key},
           {hex.substr(1), builtin},
           {hex + "0", builtin},
           {hex + "00", builtin},
       }) {
    test::set_env("ZQM_UPDATE_KEY", value.c_str());
    EXPECT_EQ(update_key(), expected) << value;
  }

  // With the built-in key deciding, a release signed with the test key is refused.
  test::set_env("ZQM_UPDATE_KEY", hex.substr(1).c_str());
  auto release = release_for(kDigest);
  release.signature = sign_with_test_key(signed_message(release));
  EXPECT_FALSE(release_signed(release));
  // The same release passes once the test key is in place. This shows that the signature was good
  // and the refusal came from the key, and that the variable is read again for each check.
  test::set_env("ZQM_UPDATE_KEY", hex.c_str());
  EXPECT_TRUE(release_signed(release));
}

}  // namespace
}  // namespace vpm::selfupdate
