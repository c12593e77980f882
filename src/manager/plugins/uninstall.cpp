#include "manager/plugins/uninstall.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/os_error.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "manager/plugins/change_log.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/in_use.hpp"
#include "manager/plugins/placement.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/plugins/run_lock.hpp"
#include "model/status.hpp"

namespace vpm::plugins {

namespace {

Result<std::vector<std::string>> remove_bundles(const std::string& product) {
  std::vector<std::string> notes;
  for (const auto& format : plugin_formats()) {
    const auto path = format.folder / (product + "." + format.extension);
    // Also when nothing is left under the name: a run stopped while deleting the bundle
    // leaves only its hidden sibling, and a deletion that failed leaves the rest there.
    remove_stale_siblings(path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      notes.push_back(format.label + ": a development link, left alone");
      continue;
    }
    if (const auto error = remove_bundle(path)) {
      return fail("cannot remove " + core::path_text(path) + ": " + core::os_error_text(error));
    }
    notes.push_back(format.label + " removed");
  }
  return notes;
}

}  // namespace

Result<std::vector<std::string>> uninstall_product(platform::Platform& platform, const std::string& product,
                                                   const core::LockWait& wait, bool skip_in_use) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());
  const auto lock = lock_product(product, wait);
  if (!lock) return fail(lock.error());
  const auto in_use = bundles_in_use(platform, product);
  if (in_use && skip_in_use) return fail(*in_use + ": left for the next run");
  const auto from = installed_version_of(product);
  // Only the folder for every user holds it: removing it there is an administrator's.
  if (!from && !core::using_system_folders()) {
    const auto system = system_vst3_dir();
    struct stat st {};
    if (!system.empty() && lstat((system / (product + ".vst3")).c_str(), &st) == 0)
      return fail(model::installed_for_everyone(product, "remove"));
  }
  auto done = remove_bundles(product);
  if (done && in_use) done->push_back(*in_use + ": restart it afterwards");
  // Nothing there, nothing changed: no line in the log.
  if (from || !done || !done->empty())
    record_change(
        {product, "uninstall", from, std::nullopt, done ? std::nullopt : std::optional(done.error().text)});
  return done;
}

}  // namespace vpm::plugins
