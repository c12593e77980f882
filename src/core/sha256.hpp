#pragma once
// SHA-256 (OpenSSL's EVP, which uses the CPU's SHA instructions) and the hexadecimal
// text digests and keys are written in.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace vpm::core {

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::string_view bytes);

// Hexadecimal digits (either case) to bytes; nothing for an odd length or any other
// character, white space included.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  // Throws std::runtime_error when OpenSSL cannot provide SHA-256 (no memory, or a
  // provider configuration without it).
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(const void* data, std::size_t size);
  Sha256& update(std::span<const unsigned char> bytes) { return update(bytes.data(), bytes.size()); }
  Sha256& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

  // The digest of everything given since construction or the last result; the object
  // then starts afresh.
  Digest digest();
  // digest() as 64 lower-case hexadecimal digits.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// The digest of one piece of data, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace vpm::core
