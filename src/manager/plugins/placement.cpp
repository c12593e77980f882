#include "manager/plugins/placement.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/durable.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPurposes[] = {"partial", "removing"};

// Whether `entry` is ".<bundle name>.<pid>.<purpose>", for one of the purposes above,
// left by this process or by one that has ended. A live process's copy stays: the lock
// keeps out every run that shares it, but a run with another cache folder does not.
bool stale_sibling(std::string_view entry, std::string_view bundle_name) {
  const std::string prefix = "." + std::string(bundle_name) + ".";
  if (!entry.starts_with(prefix)) return false;
  entry.remove_prefix(prefix.size());
  const auto dot = entry.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  bool known = false;
  for (const auto purpose : kPurposes) known = known || entry.substr(dot + 1) == purpose;
  if (!known) return false;
  pid_t pid = 0;
  const auto digits = entry.substr(0, dot);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
}

fs::path folder_of(const fs::path& bundle) {
  return bundle.has_parent_path() ? bundle.parent_path() : fs::path(".");
}

std::unexpected<Error> cannot(const char* verb, const fs::path& bundle, const std::string& reason) {
  return fail(std::string("cannot ") + verb + " " + core::path_text(bundle) + ": " + reason);
}

}  // namespace

fs::path hidden_sibling(const fs::path& bundle, std::string_view purpose) {
  return bundle.parent_path() /
         ("." + bundle.filename().string() + "." + std::to_string(getpid()) + "." + std::string(purpose));
}

void remove_stale_siblings(const fs::path& bundle) {
  const auto name = bundle.filename().string();
  auto dir = core::Dir::open(folder_of(bundle));
  if (!dir) return;
  std::vector<fs::path> stale;
  while (const dirent* entry = dir.next()) {
    if (stale_sibling(entry->d_name, name)) stale.push_back(folder_of(bundle) / entry->d_name);
  }
  for (const auto& path : stale) (void)core::remove_tree(path);
}

Result<void> place_bundle(const fs::path& incoming, const fs::path& destination, bool replacing) {
  const auto folder = folder_of(destination);
  const auto given_up = [&](const char* verb, const std::string& reason) {
    (void)core::remove_tree(incoming);
    return cannot(verb, destination, reason);
  };
  // Every file of the new bundle is on the disk before its name can be the plug-in's.
  if (const auto error = core::sync_tree(incoming)) return given_up("install", core::os_error_text(error));
  std::optional<fs::path> old_copy;
  if (!replacing) {
    if (std::rename(incoming.c_str(), destination.c_str()) != 0)
      return given_up("install", core::last_os_error_text());
  } else if (const auto exchanged = core::exchange_paths(incoming, destination); !exchanged) {
    // The name holds the new bundle; the hidden name now holds the old one.
    old_copy = incoming;
  } else if (exchanged != std::errc::operation_not_supported) {
    return given_up("replace", core::os_error_text(exchanged));
  } else {
    // Two steps where the file system cannot exchange: the old bundle goes aside
    // first, and comes back when the new one cannot go in.
    const auto aside = hidden_sibling(destination, "removing");
    (void)core::remove_tree(aside);
    if (std::rename(destination.c_str(), aside.c_str()) != 0)
      return given_up("replace", core::last_os_error_text());
    if (std::rename(incoming.c_str(), destination.c_str()) != 0) {
      const auto reason = core::last_os_error_text();
      (void)std::rename(aside.c_str(), destination.c_str());
      return given_up("install", reason);
    }
    old_copy = aside;
  }
  // The new name is on the disk before the old copy goes and before the install answers.
  const auto flushed = core::sync_folder(folder);
  // An old copy that cannot be removed stays hidden for the next run.
  if (old_copy) (void)core::remove_tree(*old_copy);
  if (flushed) return cannot("install", destination, core::os_error_text(flushed));
  return {};
}

std::error_code remove_bundle(const fs::path& bundle) {
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) return core::last_os_error();
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
  const auto aside = hidden_sibling(bundle, "removing");
  (void)core::remove_tree(aside);
  if (std::rename(bundle.c_str(), aside.c_str()) != 0) return core::last_os_error();
  if (const auto error = core::sync_folder(folder_of(bundle))) return error;
  return core::remove_tree(aside);
}

}  // namespace vpm::plugins
