#include "manager/plugins/uninstall.hpp"

#include <sys/stat.h>

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"

namespace vpm::plugins {

Result<std::vector<std::string>> uninstall_product(const std::string& product) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());
  std::vector<std::string> notes;
  for (const auto& format : plugin_formats()) {
    const auto path = format.folder / (product + "." + format.extension);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      notes.push_back(format.label + ": a development link, left alone");
      continue;
    }
    if (const auto error = core::remove_tree(path)) {
      return fail("cannot remove " + core::path_text(path) + ": " + core::os_error_text(error));
    }
    notes.push_back(format.label + " removed");
  }
  return notes;
}

}  // namespace vpm::plugins
