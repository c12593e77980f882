#include "manager/plugins/install.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/transfer/work_folder.hpp"
#include "platform/copy_tree.hpp"

namespace vpm::plugins {

Result<std::vector<std::string>> install_release(platform::Platform& platform, const std::string& product,
                                                 const catalogue::Release& release,
                                                 const transfer::Progress& progress) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());

  auto work = transfer::WorkFolder::make(product);
  if (!work) return fail(work.error());

  const auto archive = work->path() / "release.zip";
  if (auto downloaded = transfer::download_release(release, archive, progress); !downloaded)
    return fail(downloaded.error());

  const auto stage = work->path() / "stage";
  if (!platform.unpack_zip(archive, stage)) return fail("cannot unpack the download");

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
        return fail("cannot replace " + core::path_text(destination) + ": " + core::os_error_text(error));
      }
    }
    if (destination.has_parent_path()) {
      if (auto made = core::make_dirs(destination.parent_path()); !made) return fail(made.error());
    }
    if (std::rename(source.c_str(), destination.c_str()) != 0) {
      // Typically another volume: the bundle is copied instead.
      if (auto copied = platform::copy_tree(source, destination, platform); !copied) {
        return fail("cannot install " + core::path_text(destination) + ": " + copied.error());
      }
    }
    notes.push_back(format.label + " " + release.version);
    if (format.audio_unit) placed_au = true;
  }
  if (!held_bundle) return fail("the download has no " + product + " plug-in");

  // A folder of one's own for Audio Units is not one the system registers.
  if (placed_au && !core::env("ZQM_AU_DIR")) platform.restart_audio_unit_registry();
  return notes;
}

}  // namespace vpm::plugins
