/*
 * Orders version strings and derives a product's status from them. newer compares two versions
 * piece by piece; real_installed_version uses it to choose between the two formats, and
 * needs_update to hold that choice against the latest release. status_of reads only the
 * `installed` record, so a copy held only in `system` counts once the product has gone through
 * as_used.
 */
#include "model/status.hpp"

#include <algorithm>
#include <cstdlib>

namespace vpm::model {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The number a piece counts as. Digits beyond what a double holds exactly round as
// the page's reading of them does.
double piece_value(std::string_view piece) {
  std::size_t at = 0;
  while (at < piece.size() && blank(piece[at])) ++at;
  bool negative = false;
  if (at < piece.size() && (piece[at] == '+' || piece[at] == '-')) negative = piece[at++] == '-';
  const std::size_t first = at;
  while (at < piece.size() && piece[at] >= '0' && piece[at] <= '9') ++at;
  if (at == first) return 0;
  const std::string digits(piece.substr(first, at - first));
  // Only digits reach strtod, so "1e5" counts as 1 and "0x10" as 0.
  const double value = std::strtod(digits.c_str(), nullptr);
  return negative ? -value : value;
}

std::vector<double> pieces(std::string_view version) {
  std::vector<double> out;
  std::size_t start = 0;
  for (;;) {
    const auto cut = version.find_first_of(".-", start);
    // Without a further cut, npos as the length takes the rest. "1.2.0-beta" gives 1, 2, 0, 0, and
    // an empty version gives a single 0.
    out.push_back(piece_value(version.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

bool real(const std::optional<std::string>& version) {
  return version && !version->empty() && *version != "dev";
}

}  // namespace

bool newer(std::string_view a, std::string_view b) {
  const auto x = pieces(a);
  const auto y = pieces(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const double p = i < x.size() ? x[i] : 0;
    const double q = i < y.size() ? y[i] : 0;
    // The first unequal piece decides: "1.10" is later than "1.9" because 10 > 9.
    if (p != q) return p > q;
  }
  return false;
}

std::optional<std::string> real_installed_version(const Product& product) {
  const auto& vst3 = product.installed.vst3;
  const auto& au = product.installed.au;
  // Taking the older one keeps an update due while either format lags: VST3 2.0 beside AU 1.9
  // gives 1.9, so a latest 2.0 is still newer.
  if (real(vst3) && real(au)) return newer(*vst3, *au) ? au : vst3;
  if (real(vst3)) return vst3;
  if (real(au)) return au;
  return std::nullopt;
}

std::optional<std::string> installed_version(const Product& product) {
  if (auto version = real_installed_version(product)) return version;
  if (product.installed.vst3 == "dev" || product.installed.au == "dev") return "dev";
  return std::nullopt;
}

bool needs_update(const Product& product) {
  const auto version = real_installed_version(product);
  return version && product.latest && newer(product.latest->version, *version);
}

Status status_of(const Product& product) {
  // Comes first because a real version with a later release counts even beside a development link.
  // With "dev" alone there is no real version, so the check fails and the product falls through to
  // the next ones.
  if (needs_update(product)) return Status::update_available;
  const auto version = installed_version(product);
  if (version == "dev") return Status::development_build;
  if (version) return Status::installed;
  return product.latest ? Status::not_installed : Status::coming_soon;
}

std::string_view status_text(Status status) {
  switch (status) {
    case Status::update_available:
      return "update available";
    case Status::installed:
      return "installed";
    case Status::development_build:
      return "development build";
    case Status::not_installed:
      return "not installed";
    case Status::coming_soon:
      return "coming soon";
  }
  return "";
}

std::vector<Release> by_version(const std::vector<Release>& releases) {
  auto sorted = releases;
  // newer is false both ways for equal versions such as "1.2" and "1.2.0", so the stable sort
  // leaves them in the order given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Release& a, const Release& b) { return newer(a.version, b.version); });
  return sorted;
}

bool only_for_everyone(const Product& product) {
  return !product.installed.vst3 && !product.installed.au && (product.system.vst3 || product.system.au);
}

Product as_used(const Product& product) {
  if (!only_for_everyone(product)) return product;
  Product used = product;
  // Only `installed` is replaced, so passing the result through again changes nothing.
  used.installed = product.system;
  return used;
}

std::string installed_for_everyone(const std::string& product, const std::string& change) {
  return product + " is installed for every user: only an administrator can " + change +
         " it (as root, or with --system)";
}

}  // namespace vpm::model
