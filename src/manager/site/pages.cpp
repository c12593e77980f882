/*
 * Turns a page key and a language into a full address and leaves opening it to the caller.
 */
#include "manager/site/pages.hpp"

#include <array>
#include <string_view>

#include "core/text.hpp"

namespace vpm::site {
namespace {

// The maker's web site, without a trailing "/".
constexpr std::string_view kSiteBase = "https://vessik.com";

struct SitePage {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
};

// The same rows stand in src/manager/site/commands.cpp, so a path changed here has to be changed
// there for both to agree.
constexpr std::array<SitePage, 4> kPages{{
    {"home", "/", "/ru/"},
    {"terms", "/terms.html", "/ru/oferta.html"},
    {"privacy", "/privacy.html", "/ru/privacy.html"},
    {"payment", "/#payment", "/ru/#payment"},
}};

}  // namespace

std::optional<std::string> page_address(const std::string& page, const std::string& lang) {
  // Only the first two letters count, in either case; an empty value gives English.
  const bool russian = core::ascii_lower(lang).starts_with("ru");
  for (const auto& entry : kPages) {
    if (entry.key == page)
      return std::string(kSiteBase) + std::string(russian ? entry.russian : entry.english);
  }
  return std::nullopt;
}

}  // namespace vpm::site
