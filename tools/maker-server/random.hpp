#pragma once
// Randomness: secrets (codes, tokens) come from the system's cryptographic
// generator; bulk test data comes from a fast seeded generator.

#include <cstdint>
#include <span>
#include <string>

namespace vpm::maker {

// `count` decimal digits, each uniformly distributed.
std::string random_digits(int count);

// `bytes` random bytes written as lower-case hexadecimal.
std::string random_hex(int bytes);

// A fast reproducible byte stream (splitmix64) for large test files.
class ByteStream {
 public:
  explicit ByteStream(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<char> out);

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

}  // namespace vpm::maker
