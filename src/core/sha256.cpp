/*
 * Turns bytes into SHA-256 digests and converts between bytes and hexadecimal text. A Sha256
 * object owns one OpenSSL context that is kept ready for input: the constructor starts it, update
 * feeds it, and digest finishes it and starts it again. The hex forms are built on digest and
 * to_hex.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace vpm::core {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

}  // namespace

std::string to_hex(std::span<const unsigned char> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // The high half goes first: byte 0x2F gives "2", then "f".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    // digit_value gives -1 for a non-digit, and one bad digit discards the bytes decoded so far.
    if (high < 0 || low < 0) return std::nullopt;
    // For "2f", high is 2 and low is 15, so 2 << 4 | 15 is 47.
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return bytes;
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::runtime_error("SHA-256 is not available");
  start(context_.get());
}

Sha256::~Sha256() = default;
// Moving hands over the context and leaves the source with none, so a moved-from object may only
// be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_.get(), data, size);
  return *this;
}

Sha256::Digest Sha256::digest() {
  Digest out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &length);
  // A finished context takes no more input until it is initialised again.
  start(context_.get());
  return out;
}

std::string Sha256::hex() {
  return to_hex(digest());
}

std::string sha256_hex(std::string_view data) {
  return Sha256().update(data).hex();
}

}  // namespace vpm::core
