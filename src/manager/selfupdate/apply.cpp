#include "manager/selfupdate/apply.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/durable.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/selfupdate/app_release.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "manager/selfupdate/signature.hpp"
#include "manager/selfupdate/update_note.hpp"
#include "manager/transfer/download.hpp"
#include "manager/transfer/work_folder.hpp"
#include "platform/bundle.hpp"

namespace vpm::selfupdate {
namespace {

// The name the manager's own download is cancelled by (no product id holds "/").
constexpr const char* kCancelName = "app/self-update";

namespace fs = std::filesystem;

constexpr const char* kNotSigned = "the update is not signed by Vessik: not installed";
constexpr const char* kBusy = "another update of the manager is running";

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
Result<std::optional<fs::path>> find_app(const fs::path& mount_point) {
  auto dir = core::Dir::open(mount_point);
  if (!dir) return fail(core::last_os_error_text());
  // readdir gives no way past an entry it fails to read: the listing ends there.
  while (const dirent* entry = dir.next()) {
    const std::string_view name = entry->d_name;
    if (fs::path(name).extension() != ".app") continue;
    const auto path = mount_point / name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    return std::optional<fs::path>(path);
  }
  return std::optional<fs::path>();
}

// Brings the signed image's app next to the bundle as `new_copy`. The image is detached
// again whatever happens once it is attached.
Result<void> place_new_copy(platform::Platform& platform, const transfer::Progress& progress,
                            const model::Release& release, const fs::path& work, const fs::path& bundle,
                            const fs::path& new_copy) {
  const auto image = work / "update.dmg";
  const auto mount_point = work / "mnt";
  const transfer::CancelScope cancel(kCancelName);
  if (auto downloaded = transfer::download_release(release, image, progress, &cancel.flag()); !downloaded)
    return fail(downloaded.error());
  if (cancel.flag().cancelled()) return fail(transfer::cancelled_failure());

  if (!platform.attach_image(image, mount_point)) return fail("cannot open the downloaded disk image");
  auto copied = [&]() -> Result<void> {
    auto app = find_app(mount_point);
    if (!app) return fail(app.error());
    if (!*app) return fail("the disk image has no app");
    if (plugins::bundle_version(**app) != release.version)
      return fail("the disk image holds another version");
    remove_anything(new_copy);
    if (!platform.copy_app(**app, new_copy)) {
      return fail("cannot copy the new version next to " + core::path_text(bundle));
    }
    return {};
  }();
  platform.detach_image(mount_point);
  return copied;
}

// Held for the whole update: two updates at once (two windows, or a window and a
// script) would share the hidden siblings' names and take each other's copies apart.
// The lock is taken on the folder that holds the bundle, which the update never
// replaces, and it goes with the open folder, so a killed run never leaves it held.
Result<core::Fd> lock_updates(const fs::path& bundle) {
  const auto folder = bundle.has_parent_path() ? bundle.parent_path() : fs::path(".");
  core::Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(core::last_os_error_text());
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(FailureKind::busy, kBusy);
    return fail(core::last_os_error_text());
  }
  return fd;
}

// A run stopped between the two renames of a swap without exchange leaves the app only
// under the old copy's name: it is put back before anything else happens to it.
void recover_old_copy(const fs::path& bundle, const fs::path& old_copy) {
  struct stat st {};
  if (lstat(bundle.c_str(), &st) == 0 || errno != ENOENT) return;
  if (lstat(old_copy.c_str(), &st) != 0) return;
  (void)rename(old_copy.c_str(), bundle.c_str());
}

// The copy beside the bundle is the whole app of the signed version: its version, and
// its executable as a regular file.
bool complete_app(const fs::path& app, const std::string& version) {
  if (plugins::bundle_version(app) != version) return false;
  const auto executable = platform::bundle_executable(app);
  struct stat st {};
  return executable && stat(executable->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts the new copy in the bundle's place, flushed to the disk first. Where the file
// system can exchange the two in one step the bundle's path never stands empty;
// elsewhere the old copy is kept aside until the new one is in, and a failed second
// rename brings it back. The folder is flushed before the old copy goes.
Result<void> swap_in(const fs::path& bundle, const fs::path& new_copy, const fs::path& old_copy) {
  const auto folder = bundle.has_parent_path() ? bundle.parent_path() : fs::path(".");
  if (const auto error = core::sync_tree(new_copy)) {
    remove_anything(new_copy);
    return fail("cannot replace " + core::path_text(bundle) + ": " + core::os_error_text(error));
  }
  std::optional<fs::path> gone;
  const auto exchanged = core::exchange_paths(new_copy, bundle);
  if (!exchanged) {
    gone = new_copy;  // the old app, now
  } else if (exchanged != std::errc::operation_not_supported) {
    return fail("cannot replace " + core::path_text(bundle) + ": " + core::os_error_text(exchanged));
  } else {
    remove_anything(old_copy);
    if (rename(bundle.c_str(), old_copy.c_str()) != 0) {
      return fail("cannot replace " + core::path_text(bundle) + ": " + core::last_os_error_text());
    }
    if (rename(new_copy.c_str(), bundle.c_str()) != 0) {
      const auto reason = core::last_os_error_text();
      rename(old_copy.c_str(), bundle.c_str());
      remove_anything(new_copy);
      return fail("cannot replace " + core::path_text(bundle) + ": " + reason);
    }
    gone = old_copy;
  }
  const auto flushed = core::sync_folder(folder);
  if (gone) remove_anything(*gone);
  // What an earlier run stopped midway left beside the bundle goes too: a stale old
  // copy (put back first, before this update began, when it was the only copy).
  remove_anything(old_copy);
  if (flushed) return fail("cannot replace " + core::path_text(bundle) + ": " + core::os_error_text(flushed));
  return {};
}

}  // namespace

bool cancel_app_update() {
  return transfer::cancel(kCancelName);
}

Result<void> apply_update(platform::Platform& platform, const transfer::Progress& progress) {
  auto found = find_app_update();
  if (!found) return fail(found.error());
  if (!*found) return fail("this is the newest version");
  const model::Release& release = **found;

  const auto bundle = own_bundle_path();
  if (!bundle && installed_by_package_manager()) return fail(kPackagedCopy);
  if (!bundle) return fail("this copy of the app cannot replace itself: download the new version");
  if (!download_address_allowed(release.url)) return fail("the server sent a strange download address");
  // Checked before anything is downloaded: an unsigned or wrongly signed release never
  // reaches the disk.
  if (!release_signed(release)) return fail(kNotSigned);

  const auto lock = lock_updates(*bundle);
  if (!lock) return fail(lock.error());
  const auto old_copy = bundle->parent_path() / ("." + core::path_text(bundle->filename()) + ".old");
  recover_old_copy(*bundle, old_copy);

  auto placed = [&]() -> Result<fs::path> {
    auto work = transfer::WorkFolder::make("self-update");
    if (!work) return fail(work.error());
    if (!bundle->has_filename()) return fail("no app name");
    const auto new_copy = bundle->parent_path() / ("." + core::path_text(bundle->filename()) + ".new");
    if (auto done = place_new_copy(platform, progress, release, work->path(), *bundle, new_copy); !done)
      return fail(done.error());
    return new_copy;
  }();
  if (!placed) return fail(placed.error());
  const auto new_copy = *placed;
  if (!complete_app(new_copy, release.version)) {
    remove_anything(new_copy);
    return fail("cannot copy the new version next to " + core::path_text(*bundle));
  }

  if (auto swapped = swap_in(*bundle, new_copy, old_copy); !swapped) return fail(swapped.error());

  // The new copy's window says once which version it is now.
  leave_update_note(release.version);
  if (!platform.relaunch(*bundle)) {
    drop_update_note();
    return fail("cannot open " + core::path_text(*bundle));
  }
  return {};
}

}  // namespace vpm::selfupdate
