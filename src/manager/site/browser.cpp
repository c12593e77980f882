/*
 * Opens an address through the platform, turning a false result into a failure text.
 */
#include "manager/site/browser.hpp"

namespace vpm::site {

Result<void> open_in_browser(platform::Platform& platform, const std::string& url) {
  if (platform.open_url(url)) return {};
  return fail(kOpenerFailure + url);
}

}  // namespace vpm::site
