#include "manager/plugins/reveal.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"

namespace vpm::plugins {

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
  if (!platform.reveal(bundle)) return fail("cannot open the folder of " + core::path_text(bundle));
  return {};
}

}  // namespace vpm::plugins
