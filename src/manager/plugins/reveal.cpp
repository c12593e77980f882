#include "manager/plugins/reveal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"

namespace vpm::plugins {
namespace {

std::uint64_t on_disk(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The blocks of the entries of an open folder, sub-folders entered by descriptor
// without following a link; entries that cannot be read are skipped.
std::uint64_t contents_size(core::Fd folder) {
  auto dir = core::Dir::adopt(std::move(folder));
  if (!dir) return 0;
  std::error_code unread;
  std::uint64_t size = 0;
  for (const auto& name : dir.names(unread)) {
    struct stat st {};
    if (fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    size += on_disk(st);
    if (S_ISDIR(st.st_mode))
      size += contents_size(
          core::Fd(openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  }
  return size;
}

}  // namespace

Result<void> reveal_bundle(platform::Platform& platform, const std::string& product,
                           const std::string& format) {
  if (auto checked = check_product_id(product); !checked) return checked;
  const auto formats = plugin_formats();
  const PluginFormat* chosen = nullptr;
  for (const auto& candidate : formats) {
    if (format == (candidate.audio_unit ? "au" : "vst3")) chosen = &candidate;
  }
  if (chosen == nullptr) return fail("unknown format: " + core::lossy_utf8(format));

  const auto bundle = chosen->folder / (product + "." + chosen->extension);
  // A developer's link counts as installed, wherever it points.
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0)
    return fail("not installed: " + core::lossy_utf8(product) + " (" + chosen->label + ")");
  // Neither the file manager nor the opener: the path, for the person to go there.
  if (!platform.reveal(bundle)) return fail("cannot open a file manager for " + core::path_text(bundle));
  return {};
}

Result<model::BundlePlaces> bundle_places(const std::string& product) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());
  model::BundlePlaces places;
  for (const auto& format : plugin_formats()) {
    const auto bundle = format.folder / (product + "." + format.extension);
    struct stat st {};
    if (lstat(bundle.c_str(), &st) != 0) continue;
    auto size = on_disk(st);
    if (S_ISDIR(st.st_mode))
      size += contents_size(core::Fd(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    (format.audio_unit ? places.au : places.vst3) = model::BundlePlace{core::path_text(format.folder), size};
  }
  return places;
}

}  // namespace vpm::plugins
