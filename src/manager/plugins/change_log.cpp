/*
 * Builds the whole record in memory, then opens, locks and, when it is full, rotates the log
 * before appending. Each early return drops the record silently, since there is no result to
 * report through. The version lookup never touches the log: it reads the bundles on disk, so what
 * it gives depends on whether it is called before or after the change.
 */
#include "manager/plugins/change_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/formats.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;

constexpr off_t kRotateAt = 256 * 1024;

// An absent version becomes JSON null, so "from" and "to" stand in every line.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

fs::path change_log_path() {
  if (core::active_profile() == core::Profile::macos)
    return core::home_dir() / "Library/Logs/Vessik Plugins Manager/changes.log";
  return core::xdg_dir("XDG_STATE_HOME", ".local/state") / "vessik-plugins-manager/changes.log";
}

void record_change(const Change& change) {
  Json line = Json::object();
  line["time"] = core::utc_now_text();
  line["product"] = change.product;
  line["action"] = change.action;
  line["from"] = optional_text(change.from);
  line["to"] = optional_text(change.to);
  // A failure text "disk full" is logged as "failed: disk full".
  line["outcome"] = change.failure ? "failed: " + *change.failure : std::string("done");
  const std::string text = core::dump_compact(line) + "\n";

  const auto path = change_log_path();
  if (!core::make_dirs(path.parent_path())) return;
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return;
  // Runs of other products write at the same time: one at a time, and the one that
  // finds the log full moves it aside.
  if (flock(fd.get(), LOCK_EX) != 0) return;
  struct stat st {};
  // The size is checked before the append: a log of 262143 bytes still takes this line, one of
  // 262144 is moved aside first.
  if (fstat(fd.get(), &st) == 0 && st.st_size >= kRotateAt) {
    const auto older = fs::path(path).concat(".1");
    if (std::rename(path.c_str(), older.c_str()) == 0) {
      // The old descriptor and its lock stay with the renamed file, so the new log needs an open
      // and a lock of its own.
      core::Fd fresh(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (!fresh) return;
      if (flock(fresh.get(), LOCK_EX) != 0) return;
      fd = std::move(fresh);
    }
  }
  (void)!::write(fd.get(), text.data(), text.size());
}

std::optional<std::string> installed_version_of(const std::string& product) {
  for (const auto& format : plugin_formats()) {
    if (auto version = bundle_version(format.folder / (product + "." + format.extension))) return version;
  }
  return std::nullopt;
}

}  // namespace vpm::plugins
