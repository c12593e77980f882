/*
 * Checks that a release carries a valid Ed25519 signature. release_signed decodes the signature,
 * rebuilds the signed text from the release's own fields and passes both to ed25519_verify with
 * the key from update_key. Version, platform and checksum are all in that text, so a change to one
 * of them makes the check fail.
 */
#include "manager/selfupdate/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/env.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace vpm::selfupdate {
namespace {

// Takes at most 32 bytes: std::copy does not look at the array's end, so the length has to be
// settled by the caller.
PublicKey key_from(const std::vector<unsigned char>& bytes) {
  PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

}  // namespace

bool ed25519_verify(const PublicKey& key, std::string_view message,
                    std::span<const unsigned char> signature) {
  if (signature.size() != 64) return false;
  // OpenSSL takes any 32 bytes here; a key that is no curve point fails the verification below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) return false;
  // Ed25519 hashes the message itself: no digest is named and the message goes in one piece.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call gives 1 for a match, 0 for a mismatch and possibly a negative value for other errors,
  // which would count as true without the comparison.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

PublicKey update_key() {
  if (const auto value = core::env("ZQM_UPDATE_KEY")) {
    const auto bytes = core::from_hex(core::trim(*value));
    if (bytes && bytes->size() == 32) return key_from(*bytes);
  }
  // The decoded constant is used directly, so kMakerUpdateKey must stay 64 valid hexadecimal
  // digits.
  return key_from(*core::from_hex(kMakerUpdateKey));
}

std::string signed_message(const model::Release& release) {
  // This has to equal the signed text byte for byte; lower-casing lets a checksum listed in
  // capitals give the same message.
  return "vessik-app-1:" + release.version + ":" + release.platform + ":" + core::ascii_lower(release.sha256);
}

bool release_signed(const model::Release& release) {
  const auto signature = core::from_hex(core::trim(release.signature));
  if (!signature || signature->size() != 64) return false;
  return ed25519_verify(update_key(), signed_message(release), *signature);
}

}  // namespace vpm::selfupdate
