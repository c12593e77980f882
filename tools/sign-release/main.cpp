// vessik-sign-release: signs one manager release with the maker's Ed25519 key.
//
//   vessik-sign-release PRIVATE_KEY_PEM VERSION PLATFORM SHA256
//
// Prints the release's `signature`: 128 hexadecimal digits, the Ed25519 signature of
// "vessik-app-1:<VERSION>:<PLATFORM>:<SHA256 in lower case>", the message the manager
// checks before it downloads an update. Exit 1 on a bad key or digest, 2 on usage.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "manager/selfupdate/signature.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "vessik-sign-release: %s\n", message.c_str());
  return 1;
}

bool is_sha256(const std::string& text) {
  const auto bytes = vpm::core::from_hex(text);
  return bytes && bytes->size() == 32;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: vessik-sign-release PRIVATE_KEY_PEM VERSION PLATFORM SHA256\n", stderr);
    return 2;
  }
  const std::string key_path = argv[1];
  vpm::model::Release release;
  release.version = argv[2];
  release.platform = argv[3];
  release.sha256 = argv[4];
  // A typing slip in the digest would give a signature that no download can match.
  if (!is_sha256(release.sha256)) return fail("SHA256 must be 64 hexadecimal digits");

  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(key_path.c_str(), "rb"), &std::fclose);
  if (!file) return fail("cannot read " + key_path);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
    return fail(key_path + " is not an Ed25519 private key (PEM)");

  const std::string message = vpm::selfupdate::signed_message(release);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<unsigned char> signature(64);
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64) {
    return fail("signing failed");
  }
  std::printf("%s\n", vpm::core::to_hex(signature).c_str());
  return 0;
}
