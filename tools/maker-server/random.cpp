/*
 * Draws secrets from OpenSSL and bulk data from a seeded state whose output follows entirely from
 * the seed, so the two must not be swapped. When OpenSSL cannot deliver, an exception leaves the
 * caller without a code or token.
 */
#include "random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "core/sha256.hpp"

namespace vpm::maker {
namespace {

void secure_bytes(unsigned char* out, std::size_t count) {
  if (RAND_bytes(out, static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes from the system");
}

}  // namespace

std::string random_digits(int count) {
  std::string digits;
  while (static_cast<int>(digits.size()) < count) {
    unsigned char byte = 0;
    secure_bytes(&byte, 1);
    // Bytes from 250 up would favour the digits 0 to 5.
    if (byte < 250) digits.push_back(static_cast<char>('0' + byte % 10));
  }
  return digits;
}

std::string random_hex(int bytes) {
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  secure_bytes(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  return core::to_hex(raw);
}

std::uint64_t ByteStream::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Every call starts on a fresh word and drops what a short tail leaves over: filling 12 bytes and
// then 4 differs from filling 16 at once. Callers that split a stream should use multiples of 8.
void ByteStream::fill(std::span<char> out) {
  std::size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    const std::uint64_t word = next();
    std::memcpy(out.data() + i, &word, 8);
  }
  if (i < out.size()) {
    const std::uint64_t word = next();
    std::memcpy(out.data() + i, &word, out.size() - i);
  }
}

}  // namespace vpm::maker
