#include <copyfile.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/env.hpp"
#include "core/process.hpp"
#include "platform/macos/macos_platform.hpp"

namespace vpm::platform {
namespace {

bool ran_ok(const std::string& program, const std::vector<std::string>& args) {
  const auto result = core::run_program(program, args);
  return result.started && result.exit_code == 0;
}

}  // namespace

Platform& system_platform() {
  static MacPlatform platform;
  return platform;
}

bool MacPlatform::unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) {
  return ran_ok("/usr/bin/ditto", {"-x", "-k", zip.string(), stage.string()});
}

void MacPlatform::restart_audio_unit_registry() {
  // Fails when the service is not running, which is normal.
  (void)core::run_program("/usr/bin/killall", {"-9", "AudioComponentRegistrar"});
}

std::error_code MacPlatform::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A clone costs no space; it is refused across volumes, on volumes without clones and
  // onto an existing target, where a full copy with metadata takes over.
  if (clonefile(from.c_str(), to.c_str(), 0) == 0) return {};
  if (copyfile(from.c_str(), to.c_str(), nullptr, COPYFILE_ALL) == 0) return {};
  return std::error_code(errno, std::system_category());
}

std::error_code MacPlatform::move_to_trash(const std::filesystem::path& entry) {
  // Into ~/.Trash as Finder names entries there: "<name>", else "<name> 2", "<name> 3",
  // ... The rename never replaces what is there; another volume's entry fails with EXDEV.
  const auto trash = core::home_dir() / ".Trash";
  const auto name = entry.filename().string();
  for (int n = 1; n <= 10000; ++n) {
    const auto target = trash / (n == 1 ? name : name + " " + std::to_string(n));
    if (renamex_np(entry.c_str(), target.c_str(), RENAME_EXCL) == 0) return {};
    if (errno != EEXIST) return std::error_code(errno, std::system_category());
  }
  return std::make_error_code(std::errc::file_exists);
}

bool MacPlatform::attach_image(const std::filesystem::path& image, const std::filesystem::path& mount_point) {
  return ran_ok("/usr/bin/hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-quiet",
                                     "-mountpoint", mount_point.string(), image.string()});
}

void MacPlatform::detach_image(const std::filesystem::path& mount_point) {
  (void)core::run_program("/usr/bin/hdiutil", {"detach", "-quiet", "-force", mount_point.string()});
}

bool MacPlatform::copy_app(const std::filesystem::path& app, const std::filesystem::path& destination) {
  return ran_ok("/usr/bin/ditto", {app.string(), destination.string()});
}

bool MacPlatform::relaunch(const std::filesystem::path& bundle) {
  // The shell outlives this process: it waits for the quit, then opens the bundle ($0).
  return core::spawn_detached("/bin/sh", {"-c", "sleep 1; /usr/bin/open \"$0\"", bundle.string()});
}

std::vector<ProcessUsing> MacPlatform::processes_using(const std::filesystem::path& bundle) {
  // lsof's fields: "p<pid>" starts a process, "c<command>" names it.
  const auto listed = core::run_capture("/usr/sbin/lsof", {"-F", "pc", "+D", bundle.string()});
  std::vector<ProcessUsing> users;
  std::size_t at = 0;
  while (at < listed.output.size()) {
    const auto end = listed.output.find('\n', at);
    const std::string line =
        listed.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? listed.output.size() : end + 1;
    if (line.starts_with("p")) {
      const pid_t pid = static_cast<pid_t>(std::atol(line.c_str() + 1));
      if (pid > 0 && pid != getpid()) users.push_back({pid, {}});
    } else if (line.starts_with("c") && !users.empty() && users.back().program.empty()) {
      users.back().program = line.substr(1);
    }
  }
  return users;
}

}  // namespace vpm::platform
