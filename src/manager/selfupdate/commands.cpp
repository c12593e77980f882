/*
 * Offers the self-update functions as commands that answer with JSON or an error. Two ways lead to
 * a new version: self_update hands over to apply_update, which replaces the bundle in place, while
 * download_app only opens the release's address in the browser.
 */
#include "manager/commands.hpp"

#include "manager/selfupdate/app_release.hpp"
#include "manager/selfupdate/apply.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "manager/site/browser.hpp"

namespace vpm::manager {

Outcome app_update(Context&) {
  auto found = selfupdate::find_app_update();
  if (!found) return std::unexpected(found.error());
  // Null stands for no newer release, which keeps that case apart from a failed request.
  if (!*found) return Json(nullptr);
  return catalogue::write_release(**found);
}

Outcome can_self_update(Context&) {
  return Json(selfupdate::own_bundle_path().has_value());
}

Outcome self_update(Context& context) {
  return selfupdate::apply_update(context);
}

Outcome download_app(Context& context) {
  auto found = selfupdate::find_app_update();
  if (!found) return std::unexpected(found.error());
  // Unlike in app_update, finding nothing newer is an error here, because there is no address to
  // open.
  if (!*found) return std::unexpected(std::string("this is the newest version"));
  const auto& url = (*found)->url;
  if (!selfupdate::download_address_allowed(url)) {
    return std::unexpected(std::string("the server sent a strange download address"));
  }
  if (auto opened = site::open_in_browser(context.platform, url); !opened)
    return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace vpm::manager
