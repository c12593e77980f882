#include "manager/plugins/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/env.hpp"
#include "core/fs.hpp"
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
#include "manager/transfer/cancel.hpp"
#include "manager/transfer/sources.hpp"
#include "manager/transfer/work_folder.hpp"
#include "platform/copy_tree.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotUnpack = "cannot unpack the download";
constexpr const char* kTooBig = "the download unpacks to more than it may: not installed";

// A staged bundle must be a folder of the archive's own: a link there would have the
// installer place, or copy from, whatever it points to.
Result<void> check_staged(const fs::path& stage, const std::string& product) {
  for (const auto& format : plugin_formats()) {
    struct stat st {};
    if (lstat((stage / (product + "." + format.extension)).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return fail(kCannotUnpack);
  }
  return {};
}

// Brings the staged bundle into the destination's folder under a hidden name: renamed
// where the volume allows it, copied from another volume, so that a copy cut short is never listed as
// the installed bundle. On failure nothing of it is left there.
Result<fs::path> bring_in(platform::Platform& platform, const fs::path& source, const fs::path& destination) {
  const auto incoming = hidden_sibling(destination, "partial");
  (void)core::remove_tree(incoming);
  if (std::rename(source.c_str(), incoming.c_str()) == 0) return incoming;
  // Another volume: the bundle is copied instead. Any other failure is one (a copy
  // would turn the bundle's links into files).
  if (errno != EXDEV) {
    const auto reason = core::last_os_error_text();
    (void)core::remove_tree(incoming);
    return fail(reason);
  }
  if (auto copied = platform::copy_tree(source, incoming, platform); !copied) {
    (void)core::remove_tree(incoming);
    return fail(std::move(copied.error()));
  }
  return incoming;
}

// A bundle for every user: each folder and file readable by all (folders and programs
// also enterable and runnable), writable by its owner only. Links stay as they are.
Result<void> open_to_everyone(const fs::path& bundle) {
  const auto open_one = [](const fs::path& path) -> Result<void> {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return fail(core::last_os_error_text());
    if (S_ISLNK(st.st_mode)) return {};
    mode_t mode = (st.st_mode & 07777 & ~mode_t{022}) | 0444;
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) != 0) mode |= 0111;
    if (::chmod(path.c_str(), mode) != 0) return fail(core::last_os_error_text());
    return {};
  };
  if (auto opened = open_one(bundle); !opened) return opened;
  std::error_code error;
  for (fs::recursive_directory_iterator it(bundle, error), end; !error && it != end; it.increment(error)) {
    if (auto opened = open_one(it->path()); !opened) return opened;
  }
  if (error) return fail(error.message());
  return {};
}

// One bundle is unpacked and placed at a time in this process, however many downloads
// run at once: the disk does one thing at a time, and a full disk stops one install.
std::mutex placing;

// Installs and the manager's own update are cancelled by name; "/" keeps the two kinds apart.
std::string cancel_name(const std::string& product) {
  return "install/" + product;
}

}  // namespace

bool cancel_install(const std::string& product) {
  return transfer::cancel(cancel_name(product));
}

Result<std::vector<std::string>> install_release(platform::Platform& platform, const std::string& product,
                                                 const model::Release& release,
                                                 const transfer::Progress& progress,
                                                 const core::LockWait& wait, bool skip_in_use) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());

  const transfer::CancelScope cancel(cancel_name(product));
  core::LockWait waiting = wait;
  waiting.stop = [&] { return cancel.flag().cancelled() || (wait.stop && wait.stop()); };
  const auto lock = lock_product(product, waiting);
  if (!lock)
    return fail(lock.error().kind == FailureKind::cancelled ? transfer::cancelled_failure() : lock.error());
  const auto in_use = bundles_in_use(platform, product);
  if (in_use && skip_in_use) return fail(*in_use + ": left for the next run");
  const auto from = installed_version_of(product);
  auto done = [&]() -> Result<std::vector<std::string>> {
    auto work = transfer::WorkFolder::make(product);
    if (!work) return fail(work.error());

    const auto archive = work->path() / "release.zip";
    if (auto downloaded = transfer::fetch_release(release, archive, progress, &cancel.flag()); !downloaded)
      return fail(downloaded.error());
    // The last moment to stop: from here on the bundles are being replaced.
    if (cancel.flag().cancelled()) return fail(transfer::cancelled_failure());

    const std::lock_guard one_at_a_time(placing);
    const auto stage = work->path() / "stage";
    // The unpack answers yes or no; EFBIG left in errno marks a stop at its size limits.
    errno = 0;
    if (!platform.unpack_zip(archive, stage)) return fail(errno == EFBIG ? kTooBig : kCannotUnpack);
    if (auto checked = check_staged(stage, product); !checked) return fail(checked.error());

    std::vector<std::string> notes;
    bool held_bundle = false;
    bool placed_au = false;
    for (const auto& format : plugin_formats()) {
      const auto name = product + "." + format.extension;
      const auto source = stage / name;
      const auto destination = format.folder / name;
      struct stat st {};
      if (lstat(source.c_str(), &st) != 0) continue;
      held_bundle = true;
      if (core::using_system_folders()) {
        if (auto opened = open_to_everyone(source); !opened)
          return fail("cannot install " + core::path_text(destination) + ": " + opened.error().text);
      }
      remove_stale_siblings(destination);
      bool replacing = false;
      if (lstat(destination.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
          notes.push_back(format.label + ": a development link, left alone");
          continue;
        }
        // Refused before anything is brought in: only a bundle folder is replaced.
        if (!S_ISDIR(st.st_mode))
          return fail("cannot replace " + core::path_text(destination) + ": " + core::os_error_text(ENOTDIR));
        replacing = true;
      }
      if (destination.has_parent_path()) {
        const auto folder = destination.parent_path();
        const bool new_folder = lstat(folder.c_str(), &st) != 0;
        if (auto made = core::make_dirs(folder); !made) return fail(made.error());
        // A folder for every user that this run makes is one everybody can read.
        if (new_folder && core::using_system_folders()) (void)::chmod(folder.c_str(), 0755);
      }
      // The new bundle is whole beside the old one before it takes the old one's place, so
      // that a failed copy (a full volume, say) leaves the installed version as it was.
      auto incoming = bring_in(platform, source, destination);
      if (!incoming)
        return fail("cannot install " + core::path_text(destination) + ": " + incoming.error().text);
      if (auto placed = place_bundle(*incoming, destination, replacing); !placed) return fail(placed.error());
      notes.push_back(format.label + " " + release.version);
      if (format.audio_unit) placed_au = true;
    }
    if (!held_bundle) return fail("the download has no " + product + " plug-in");

    // A folder of one's own for Audio Units is not one the system registers.
    if (placed_au && !core::env("ZQM_AU_DIR")) platform.restart_audio_unit_registry();
    return notes;
  }();
  if (done && in_use) done->push_back(*in_use + ": restart it afterwards");
  // A cancel before anything changed is no change.
  if (done || done.error().kind != FailureKind::cancelled)
    record_change(
        {product, "install", from, release.version, done ? std::nullopt : std::optional(done.error().text)});
  return done;
}

}  // namespace vpm::plugins
