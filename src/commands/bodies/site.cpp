/*
 * Turns a page name and a language into an address and opens it in the browser; a name without an
 * address opens nothing.
 */
#include "commands/bodies/bodies.hpp"
#include "manager/site/browser.hpp"
#include "manager/site/pages.hpp"

namespace vpm::commands::bodies {

Outcome open_site(Context& context, const std::string& page, const std::string& lang) {
  const auto url = site::page_address(page, lang);
  if (!url) return fail("no such page");
  if (auto opened = site::open_in_browser(context.platform, *url); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace vpm::commands::bodies
