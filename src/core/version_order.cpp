#include "core/version_order.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vpm::core {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars would accept a leading "-" for a signed type only; for an unsigned one it
  // stops at the first non-digit, so anything left over makes the piece count 0.
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

std::vector<std::uint64_t> pieces(std::string_view version) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  for (;;) {
    const auto cut = version.find_first_of(".-", start);
    out.push_back(piece_value(version.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

}  // namespace

bool version_newer(std::string_view candidate, std::string_view current) {
  const auto a = pieces(candidate);
  const auto b = pieces(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace vpm::core
