/*
 * Loads an Ed25519 private key through OpenSSL and signs release messages with it. An AppSigner
 * comes from load, which accepts no other key type, so the signing methods can rely on fixed
 * sizes: 64 bytes for a signature, 32 for a public key. Those methods report failure as an empty
 * string.
 */
#include "app_signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <span>

#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace vpm::maker {

std::expected<AppSigner, std::string> AppSigner::load(const std::filesystem::path& pem) {
  FILE* file = std::fopen(pem.c_str(), "rb");
  if (file == nullptr)
    return std::unexpected("cannot read " + core::path_text(pem) + ": " + core::last_os_error_text());
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) return std::unexpected(core::path_text(pem) + ": not a PEM private key");
  // Until the signer owns the key, each early return has to free it by hand.
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::unexpected(core::path_text(pem) + ": not an Ed25519 key");
  }
  AppSigner signer;
  // The deleter is named because the header only declares the key type. Copies of a signer share
  // one key, freed with the last of them.
  signer.key_.reset(key, &EVP_PKEY_free);
  return signer;
}

std::string AppSigner::sign_hex(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 hashes the message itself: no digest is named.
  const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
                  EVP_DigestSign(ctx.get(), signature, &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  if (!ok) return {};
  return core::to_hex(std::span(signature, length));
}

std::string AppSigner::public_hex() const {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1) return {};
  return core::to_hex(std::span(raw, length));
}

std::string app_signed_message(const std::string& version, const std::string& platform,
                               const std::string& sha256) {
  // The digest is lowered so that its letter case cannot change the signed bytes: "AB12" and
  // "ab12" give the same message.
  return "vessik-app-1:" + version + ":" + platform + ":" + core::ascii_lower(sha256);
}

}  // namespace vpm::maker
