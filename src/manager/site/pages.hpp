#pragma once
// The pages of the maker's web site the window links to.

#include <optional>
#include <string>

namespace vpm::site {

// The address of page "home", "terms", "privacy" or "payment" in the language `lang`
// ("ru", "RU" and "ru-RU" mean Russian; anything else is English); nothing for another page.
std::optional<std::string> page_address(const std::string& page, const std::string& lang);

}  // namespace vpm::site
