#include "manager/selfupdate/apply.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/download.hpp"
#include "manager/plugins/work_folder.hpp"
#include "manager/selfupdate/app_release.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "manager/selfupdate/signature.hpp"

namespace vpm::selfupdate {
namespace {

namespace fs = std::filesystem;

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Fault = std::unexpected<std::string>;

constexpr const char* kNotSigned = "the update is not signed by Vessik: not installed";

// Removes whatever is at the path (a folder with everything in it, a file, a link);
// failures are left to the step that needs the place free.
void remove_anything(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    core::remove_tree(path);
  } else {
    unlink(path.c_str());
  }
}

// The first entry of the image, in listing order, named "*.app" that is not a link.
std::expected<std::optional<fs::path>, std::string> find_app(const fs::path& mount_point) {
  std::unique_ptr<DIR, CloseDir> dir(opendir(mount_point.c_str()));
  if (!dir) return Fault(core::last_os_error_text());
  // readdir gives no way past an entry it fails to read: the listing ends there.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || fs::path(name).extension() != ".app") continue;
    const auto path = mount_point / name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    return std::optional<fs::path>(path);
  }
  return std::optional<fs::path>();
}

// Brings the signed image's app next to the bundle as `new_copy`. The image is detached
// again whatever happens once it is attached.
std::expected<void, std::string> place_new_copy(commands::Context& context, const catalogue::Release& release,
                                                const fs::path& work, const fs::path& bundle,
                                                const fs::path& new_copy) {
  const auto image = work / "update.dmg";
  const auto mount_point = work / "mnt";
  auto downloaded = plugins::download_release(release, image, [&](std::uint64_t done, std::uint64_t total) {
    Json payload = Json::object();
    payload["done"] = done;
    payload["total"] = total;
    context.emit("app-update-progress", payload);
  });
  if (!downloaded) return Fault(downloaded.error());

  if (!context.platform.attach_image(image, mount_point))
    return Fault("cannot open the downloaded disk image");
  auto copied = [&]() -> std::expected<void, std::string> {
    auto app = find_app(mount_point);
    if (!app) return Fault(app.error());
    if (!*app) return Fault("the disk image has no app");
    if (plugins::bundle_version(**app) != release.version)
      return Fault("the disk image holds another version");
    remove_anything(new_copy);
    if (!context.platform.copy_app(**app, new_copy)) {
      return Fault("cannot copy the new version next to " + core::path_text(bundle));
    }
    return {};
  }();
  context.platform.detach_image(mount_point);
  return copied;
}

// Puts the new copy in the bundle's place, keeping the old copy aside until the new one
// is in; a failed second rename brings the old copy back.
std::expected<void, std::string> swap_in(const fs::path& bundle, const fs::path& new_copy,
                                         const fs::path& old_copy) {
  remove_anything(old_copy);
  if (rename(bundle.c_str(), old_copy.c_str()) != 0) {
    return Fault("cannot replace " + core::path_text(bundle) + ": " + core::last_os_error_text());
  }
  if (rename(new_copy.c_str(), bundle.c_str()) != 0) {
    const auto reason = core::last_os_error_text();
    rename(old_copy.c_str(), bundle.c_str());
    remove_anything(new_copy);
    return Fault("cannot replace " + core::path_text(bundle) + ": " + reason);
  }
  remove_anything(old_copy);
  return {};
}

}  // namespace

commands::Outcome apply_update(commands::Context& context) {
  auto found = find_app_update();
  if (!found) return Fault(found.error());
  if (!*found) return Fault("this is the newest version");
  const catalogue::Release& release = **found;

  const auto bundle = own_bundle_path();
  if (!bundle) return Fault("this copy of the app cannot replace itself: download the new version");
  if (!download_address_allowed(release.url)) return Fault("the server sent a strange download address");
  // Checked before anything is downloaded: an unsigned or wrongly signed release never
  // reaches the disk.
  if (!release_signed(release)) return Fault(kNotSigned);

  const auto work = plugins::work_folder("self-update");
  remove_anything(work);
  if (auto made = core::make_dirs(work); !made) return Fault(made.error());

  if (!bundle->has_filename()) return Fault("no app name");
  const std::string app_name = core::path_text(bundle->filename());
  const auto folder = bundle->parent_path();
  const auto new_copy = folder / ("." + app_name + ".new");
  const auto old_copy = folder / ("." + app_name + ".old");

  auto placed = place_new_copy(context, release, work, *bundle, new_copy);
  remove_anything(work);
  if (!placed) return Fault(placed.error());

  if (auto swapped = swap_in(*bundle, new_copy, old_copy); !swapped) return Fault(swapped.error());

  if (!context.platform.relaunch(*bundle)) return Fault("cannot open " + core::path_text(*bundle));
  context.quit(0);
  return Json(nullptr);
}

}  // namespace vpm::selfupdate
