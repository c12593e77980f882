#include "manager/site/browser.hpp"

namespace vpm::site {

std::expected<void, std::string> open_in_browser(platform::Platform& platform, const std::string& url) {
  if (platform.open_url(url)) return {};
  return std::unexpected(kOpenerFailure + url);
}

}  // namespace vpm::site
