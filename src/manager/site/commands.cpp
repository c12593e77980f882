/*
 * Opens a page of the maker's site in the browser. open_site looks the key up in a fixed table,
 * picks the path for the language, joins it to the site's base and hands the address to
 * open_in_browser.
 */
#include "manager/commands.hpp"

#include <array>
#include <string_view>

#include "core/text.hpp"
#include "manager/site/browser.hpp"

namespace vpm::manager {
namespace {

// The maker's web site, without a trailing "/".
constexpr std::string_view kSiteBase = "https://vessik.com";

struct SitePage {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
};

// Each path begins with "/" because kSiteBase ends without one.
constexpr std::array<SitePage, 4> kPages{{
    {"home", "/", "/ru/"},
    {"terms", "/terms.html", "/ru/oferta.html"},
    {"privacy", "/privacy.html", "/ru/privacy.html"},
    {"payment", "/#payment", "/ru/#payment"},
}};

}  // namespace

Outcome open_site(Context& context, const std::string& page, const std::string& lang) {
  // "ru", "RU" and "ru-RU" all mean Russian; any other value is English.
  const bool russian = core::ascii_lower(lang).starts_with("ru");
  for (const auto& entry : kPages) {
    if (entry.key != page) continue;
    // For "terms" with "ru-RU" the path is "/ru/oferta.html"; with "de" it is "/terms.html".
    const std::string url = std::string(kSiteBase) + std::string(russian ? entry.russian : entry.english);
    if (auto opened = site::open_in_browser(context.platform, url); !opened)
      return std::unexpected(opened.error());
    return Json(nullptr);
  }
  // Reached when no key matches, before anything is opened.
  return std::unexpected(std::string("no such page"));
}

}  // namespace vpm::manager
