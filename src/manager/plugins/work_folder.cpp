/*
 * Builds a path from the temporary folder, this process's id and the caller's tag, without
 * touching the disk.
 */
#include "manager/plugins/work_folder.hpp"

#include <unistd.h>

#include "core/env.hpp"

namespace vpm::plugins {
namespace {

std::filesystem::path temporary_folder() {
  if (auto tmpdir = core::env("TMPDIR")) return *tmpdir;
#ifdef __APPLE__
  // The per-user folder under /var/folders, private to this user.
  char buffer[1024];
  // confstr counts the terminating null and returns the size it needs even when the buffer is too
  // small, so a length above 1024 means a cut path and is not used.
  const auto length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (length > 0 && length <= sizeof buffer) return buffer;
#endif
  return "/tmp";
}

}  // namespace

std::filesystem::path work_folder(const std::string& tag) {
  return temporary_folder() / ("vessik-plugins-manager-" + std::to_string(getpid()) + "-" + tag);
}

}  // namespace vpm::plugins
