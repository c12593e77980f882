/*
 * Looks up a newer release of the application and either applies it in place, with progress
 * events, or opens its download address in the browser. The lookup is repeated for each call, so
 * no body depends on an earlier one having run.
 */
#include "commands/bodies/bodies.hpp"
#include "manager/selfupdate/app_release.hpp"
#include "manager/selfupdate/apply.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "manager/site/browser.hpp"
#include "model/progress.hpp"
#include "model/release.hpp"

namespace vpm::commands::bodies {

Outcome app_update(Context&) {
  auto found = selfupdate::find_app_update();
  if (!found) return fail(found.error());
  // Two layers: the outer one holds a failed lookup, the inner one is empty when there is nothing
  // newer, which is answered null and not as an error.
  if (!*found) return Json(nullptr);
  return model::write_release(**found);
}

Outcome can_self_update(Context&) {
  return Json(selfupdate::own_bundle_path().has_value());
}

// On success the new copy is on its way and the application ends; the answer null
// reaches only a driver whose quit returns (a test's).
Outcome self_update(Context& context) {
  auto applied = selfupdate::apply_update(context.platform, [&](std::uint64_t done, std::uint64_t total) {
    context.emit(model::kAppUpdateProgress, model::write_progress({"", done, total}));
  });
  if (!applied) return fail(applied.error());
  context.quit(0);
  return Json(nullptr);
}

Outcome cancel_app_update(Context&) {
  (void)selfupdate::cancel_app_update();
  return Json(nullptr);
}

Outcome download_app(Context& context) {
  auto found = selfupdate::find_app_update();
  if (!found) return fail(found.error());
  if (!*found) return fail("this is the newest version");
  const auto& url = (*found)->url;
  // The address comes from the server's answer, so it is checked before the browser gets it.
  if (!selfupdate::download_address_allowed(url)) return fail("the server sent a strange download address");
  if (auto opened = site::open_in_browser(context.platform, url); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace vpm::commands::bodies
