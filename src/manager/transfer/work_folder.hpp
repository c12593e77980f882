#pragma once
// The private temporary folder a download and its unpacking happen in.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace vpm::transfer {

// <temporary folder>/vessik-plugins-manager-<pid>-<tag>, where the temporary folder is
// TMPDIR when set, else the system's per-user temporary folder, else "/tmp". Creates nothing.
std::filesystem::path work_folder(const std::string& tag);

// Removes the work folders that processes of this program left behind when they
// ended without cleaning up (killed, or the machine stopped): folders of this user
// named after a process id that no longer runs. Failures are ignored.
void remove_stale_work_folders();

// A work folder made afresh (whatever was left under its name is removed first, and
// the folders of dead runs with it) and removed with everything in it however the
// work ends.
class WorkFolder {
 public:
  static Result<WorkFolder> make(const std::string& tag);

  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vpm::transfer
