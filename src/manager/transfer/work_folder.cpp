#include "manager/transfer/work_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"

namespace vpm::transfer {
namespace {

std::filesystem::path temporary_folder() {
  if (auto tmpdir = core::env("TMPDIR")) return *tmpdir;
#ifdef __APPLE__
  // The per-user folder under /var/folders, private to this user.
  char buffer[1024];
  const auto length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (length > 0 && length <= sizeof buffer) return buffer;
#endif
  return "/tmp";
}

constexpr std::string_view kPrefix = "vessik-plugins-manager-";

// The process id a work folder's name carries, when it has the form "<prefix><pid>-<tag>".
std::optional<pid_t> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' ||
      pid <= 0)
    return std::nullopt;
  return pid;
}

}  // namespace

std::filesystem::path work_folder(const std::string& tag) {
  return temporary_folder() / ("vessik-plugins-manager-" + std::to_string(getpid()) + "-" + tag);
}

void remove_stale_work_folders() {
  core::remove_leftovers_of_ended_runs(temporary_folder(), owner_of);
}

Result<WorkFolder> WorkFolder::make(const std::string& tag) {
  remove_stale_work_folders();
  auto folder = work_folder(tag);
  (void)core::remove_tree(folder);
  // The parents may exist already; the folder itself is made afresh, so that a folder
  // of that name that someone else made meanwhile in a shared temporary folder is
  // never taken over.
  if (folder.has_parent_path()) {
    if (auto made = core::make_dirs(folder.parent_path()); !made) return fail(made.error());
  }
  if (mkdir(folder.c_str(), 0777) != 0) return fail(core::last_os_error_text());
  return WorkFolder(std::move(folder));
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

WorkFolder::~WorkFolder() {
  if (!path_.empty()) (void)core::remove_tree(path_);
}

}  // namespace vpm::transfer
