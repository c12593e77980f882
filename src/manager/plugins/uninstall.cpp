#include "manager/plugins/uninstall.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"

namespace vpm::plugins {
namespace {

constexpr std::string_view kPurposes[] = {"partial", "removing"};

std::error_code last_error() {
  return {errno, std::system_category()};
}

// The process id in ".<bundle name>.<pid>.<purpose>", for one of the purposes above.
std::optional<pid_t> sibling_owner(std::string_view entry, std::string_view bundle_name) {
  const std::string prefix = "." + std::string(bundle_name) + ".";
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  const auto dot = entry.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  bool known = false;
  for (const auto purpose : kPurposes) known = known || entry.substr(dot + 1) == purpose;
  if (!known) return std::nullopt;
  pid_t pid = 0;
  const auto digits = entry.substr(0, dot);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::filesystem::path hidden_sibling(const std::filesystem::path& bundle, std::string_view purpose) {
  return bundle.parent_path() /
         ("." + bundle.filename().string() + "." + std::to_string(getpid()) + "." + std::string(purpose));
}

std::error_code remove_bundle(const std::filesystem::path& bundle) {
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
  const auto aside = hidden_sibling(bundle, "removing");
  (void)core::remove_tree(aside);
  if (std::rename(bundle.c_str(), aside.c_str()) != 0) return last_error();
  if (auto error = core::remove_tree(aside)) {
    (void)std::rename(aside.c_str(), bundle.c_str());
    return error;
  }
  return {};
}

void remove_stale_siblings(const std::filesystem::path& bundle) {
  const auto name = bundle.filename().string();
  core::remove_leftovers_of_ended_runs(bundle.parent_path(),
                                       [&](std::string_view entry) { return sibling_owner(entry, name); });
}

Result<std::vector<std::string>> uninstall_product(const std::string& product) {
  if (auto checked = check_product_id(product); !checked) return fail(checked.error());
  std::vector<std::string> notes;
  for (const auto& format : plugin_formats()) {
    const auto path = format.folder / (product + "." + format.extension);
    // Also when nothing is left under the name: a run stopped while deleting the bundle
    // leaves only its hidden sibling.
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

}  // namespace vpm::plugins
