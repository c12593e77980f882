/*
 * Carries out the work on one product's installed bundle, preferences and downloads by handing
 * each request to the plugins and transfer functions and turning their results into JSON. A body
 * that takes a release parses it first and refuses a bad one before any work begins. Installing,
 * uninstalling and deleting preferences take their wait for another run from lock_wait, and the
 * two transfers report back through progress events while the call is still running.
 */
#include "commands/bodies/bodies.hpp"
#include "core/text.hpp"
#include "manager/plugins/install.hpp"
#include "manager/plugins/prefs.hpp"
#include "manager/plugins/reveal.hpp"
#include "manager/plugins/uninstall.hpp"
#include "manager/transfer/cancel.hpp"
#include "manager/transfer/sources.hpp"
#include "model/places.hpp"
#include "model/progress.hpp"
#include "model/release.hpp"

namespace vpm::commands::bodies {
namespace {

// How a body waits for another run on the product: as long as the driver says, telling
// it once.
core::LockWait lock_wait(Context& context, const std::string& product) {
  core::LockWait wait;
  wait.limit = context.lock_wait;
  // The callback copies product but holds context by reference, so the wait must not outlive the
  // context. The bodies here pass it straight into the call that uses it.
  wait.waiting = [&context, product](pid_t holder) {
    Json payload = Json::object();
    payload["product"] = product;
    // A holder of 0 or below names no single process and is sent as null, while 4711 is sent as
    // 4711.
    payload["pid"] = holder > 0 ? Json(holder) : Json(nullptr);
    context.emit("run-waiting", payload);
  };
  return wait;
}

// An empty list gives [] and not null, so a success has the same shape whatever was found.
Outcome texts(const Result<std::vector<std::string>>& result) {
  if (!result) return fail(result.error());
  Json array = Json::array();
  for (const auto& text : *result) array.push_back(text);
  return array;
}

}  // namespace

Outcome install(Context& context, const std::string& product, const Json& release_arg) {
  // The command table checks only that the argument is an object; its fields are checked here,
  // before the product is touched.
  auto release = model::read_release(release_arg);
  if (!release) {
    return fail(FailureKind::bad_input,
                "invalid arguments for command install: argument \"release\" is not a release: " +
                    release.error().text);
  }
  return texts(plugins::install_release(
      context.platform, product, *release,
      [&](std::uint64_t done, std::uint64_t total) {
        context.emit(model::kInstallProgress, model::write_progress({product, done, total}));
      },
      lock_wait(context, product), context.skip_in_use));
}

// The result is dropped and the answer is null either way, so the caller cannot tell from it
// whether an install was stopped.
Outcome cancel_install(Context&, const std::string& product) {
  (void)plugins::cancel_install(product);
  return Json(nullptr);
}

Outcome uninstall(Context& context, const std::string& product) {
  return texts(plugins::uninstall_product(context.platform, product, lock_wait(context, product),
                                          context.skip_in_use));
}

// Only lists, so unlike delete_prefs it takes no wait for another run.
Outcome prefs_files(Context&, const std::string& product, const std::string& name) {
  Json array = Json::array();
  for (const auto& path : plugins::prefs_listing(product, name)) array.push_back(core::path_text(path));
  return array;
}

Outcome delete_prefs(Context& context, const std::string& product, const std::string& name) {
  return texts(plugins::delete_prefs_files(context.platform, product, name, lock_wait(context, product)));
}

Outcome reveal(Context& context, const std::string& product, const std::string& format) {
  if (auto shown = plugins::reveal_bundle(context.platform, product, format); !shown)
    return fail(shown.error());
  return Json(nullptr);
}

Outcome bundle_places(Context&, const std::string& product) {
  const auto places = plugins::bundle_places(product);
  if (!places) return fail(places.error());
  return model::write_places(*places);
}

Outcome download_release(Context& context, const std::string& product, const Json& release_arg,
                         const std::string& folder) {
  auto release = model::read_release(release_arg);
  if (!release) {
    return fail(FailureKind::bad_input,
                "invalid arguments for command download_release: argument \"release\" is not a release: " +
                    release.error().text);
  }
  if (folder.empty()) return fail(FailureKind::bad_input, "no folder to download into");
  // Stopped by the same name as an install of the product (the command line's Ctrl+C).
  const transfer::CancelScope cancel("install/" + product);
  auto stored = transfer::store_in_folder(
      *release, product, folder,
      [&](std::uint64_t done, std::uint64_t total) {
        context.emit(model::kInstallProgress, model::write_progress({product, done, total}));
      },
      &cancel.flag());
  if (!stored) return fail(stored.error());
  Json answer = Json::object();
  // The path is worked out again from folder and release, so folder_file must keep naming the file
  // that store_in_folder writes.
  answer["file"] = core::path_text(transfer::folder_file(folder, *release));
  answer["fetched"] = *stored;
  return answer;
}

}  // namespace vpm::commands::bodies
