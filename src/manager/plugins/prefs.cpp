/*
 * Finds a product's files in two ways and moves them to the Trash. Entries of the JSFX folder are
 * matched loosely, by normalized keys of the id and the name; the support and preset folders are
 * probed for exact names built from the id. Deletion takes the product's lock first and then runs
 * the same listing, so it acts on what is there at that moment.
 */
#include "manager/plugins/prefs.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "manager/plugins/name_key.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/plugins/run_lock.hpp"

namespace vpm::plugins {
namespace {

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // A folder that cannot be read, or stops being readable, lists what was read.
  auto dir = core::Dir::open(folder);
  while (const dirent* entry = dir.next()) names.emplace_back(entry->d_name);
  return names;
}

// An empty key is found in every string, so without the first test an id or name with no letters
// or digits, such as "--", would select every JSFX entry.
bool matches(const std::string& entry_key, const std::string& key) {
  return !key.empty() && entry_key.find(key) != std::string::npos;
}

}  // namespace

// Differs from comparing whole strings: "a/z" comes before "a-b" here because "a" is less than
// "a-b", while as plain text "-" sorts before "/".
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  // std::string compares its chars as unsigned bytes.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const auto& x, const auto& y) { return x.native() < y.native(); });
}

std::vector<std::filesystem::path> prefs_listing(const std::string& product, const std::string& name) {
  const bool macos = core::active_profile() == core::Profile::macos;
  const auto support = macos ? core::home_dir() / "Library/Application Support/Vessik"
                             : core::xdg_dir("XDG_CONFIG_HOME", ".config") / "Vessik";
  const auto presets = macos ? core::home_dir() / "Library/Audio/Presets/Vessik"
                             : core::xdg_dir("XDG_DATA_HOME", ".local/share") / "Vessik/Presets";
  const auto jsfx = support / "JSFX";
  const auto id_key = name_key(product);
  const auto name_key_text = name_key(name);

  std::vector<std::filesystem::path> paths;
  for (const auto& entry : entry_names(jsfx)) {
    const auto key = name_key(entry);
    if (matches(key, id_key) || matches(key, name_key_text)) paths.push_back(jsfx / entry);
  }
  // An id such as ".." or one with a slash would lead these joins out of the product's own
  // entries, and an empty one would name the folder itself.
  if (is_file_name(product)) {
    for (const auto& candidate : {support / product, support / (product + ".prefs"), presets / product}) {
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0) paths.push_back(candidate);
    }
  }
  std::stable_sort(paths.begin(), paths.end(), path_order_less);
  return paths;
}

Result<std::vector<std::string>> delete_prefs_files(platform::Platform& platform, const std::string& product,
                                                    const std::string& name, const core::LockWait& wait) {
  // An id that is no file name has no bundles, so no other run can be on it.
  core::RunLock lock;
  if (is_file_name(product)) {
    auto taken = lock_product(product, wait);
    if (!taken) return fail(taken.error());
    // Moved to the outer variable so that the lock outlives this block and is held until the
    // function returns.
    lock = std::move(*taken);
  }
  std::vector<std::string> deleted;
  for (const auto& path : prefs_listing(product, name)) {
    if (const auto error = platform.move_to_trash(path))
      return std::unexpected("cannot delete " + core::path_text(path) + ": " + core::os_error_text(error));
    deleted.push_back(core::path_text(path));
  }
  return deleted;
}

}  // namespace vpm::plugins
