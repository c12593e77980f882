#pragma once
// Handing an address to the user's browser.

#include <string>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vpm::site {

// The opener's failure text is kOpenerFailure followed by the address.
// The page's Russian pattern recognises it.
inline constexpr const char* kOpenerFailure = "cannot open the browser; open this address yourself: ";

Result<void> open_in_browser(platform::Platform& platform, const std::string& url);

}  // namespace vpm::site
