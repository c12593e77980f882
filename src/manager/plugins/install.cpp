#include "manager/plugins/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/copy_tree.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/download.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/plugins/work_folder.hpp"

namespace vpm::plugins {
namespace {

// Removes the work folder however the install ends.
class WorkFolder {
 public:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkFolder() { (void)core::remove_tree(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder's parents may exist already; the folder itself is made afresh, so that
// a folder of that name that someone else made meanwhile in a shared temporary
// folder is never taken over.
std::expected<void, std::string> make_work_folder(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    if (auto made = core::make_dirs(folder.parent_path()); !made) return made;
  }
  if (mkdir(folder.c_str(), 0777) != 0) return std::unexpected(core::last_os_error_text());
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> install_release(commands::Context& context,
                                                                     const std::string& product,
                                                                     const catalogue::Release& release) {
  if (auto checked = check_product_id(product); !checked) return std::unexpected(checked.error());

  const auto folder = work_folder(product);
  (void)core::remove_tree(folder);
  if (auto made = make_work_folder(folder); !made) return std::unexpected(made.error());
  const WorkFolder work(folder);

  const auto archive = work.path() / "release.zip";
  const auto downloaded = download_release(release, archive, [&](std::uint64_t done, std::uint64_t total) {
    Json event = Json::object();
    event["product"] = product;
    event["done"] = done;
    event["total"] = total;
    context.emit("install-progress", event);
  });
  if (!downloaded) return std::unexpected(downloaded.error());

  const auto stage = work.path() / "stage";
  if (!context.platform.unpack_zip(archive, stage))
    return std::unexpected(std::string("cannot unpack the download"));

  std::vector<std::string> notes;
  bool held_bundle = false;
  bool placed_au = false;
  for (const auto& format : plugin_formats()) {
    const auto name = product + "." + format.extension;
    const auto source = stage / name;
    const auto destination = format.folder / name;
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) continue;
    held_bundle = true;
    if (lstat(destination.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        notes.push_back(format.label + ": a development link, left alone");
        continue;
      }
      if (const auto error = core::remove_tree(destination)) {
        return std::unexpected("cannot replace " + core::path_text(destination) + ": " +
                               core::os_error_text(error));
      }
    }
    if (destination.has_parent_path()) {
      if (auto made = core::make_dirs(destination.parent_path()); !made) return std::unexpected(made.error());
    }
    if (std::rename(source.c_str(), destination.c_str()) != 0) {
      // Typically another volume: the bundle is copied instead.
      if (auto copied = copy_tree(source, destination, context.platform); !copied) {
        return std::unexpected("cannot install " + core::path_text(destination) + ": " + copied.error());
      }
    }
    notes.push_back(format.label + " " + release.version);
    if (format.audio_unit) placed_au = true;
  }
  if (!held_bundle) return std::unexpected("the download has no " + product + " plug-in");

  // A folder of one's own for Audio Units is not one the system registers.
  if (placed_au && !core::env("ZQM_AU_DIR")) context.platform.restart_audio_unit_registry();
  return notes;
}

}  // namespace vpm::plugins
