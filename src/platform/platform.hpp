#pragma once
// The operating system's tools as the commands use them, one operation per use.
//
// On macOS each operation runs the system's own tool with fixed arguments; on Linux
// each is a stand-in on a real library, so that every step builds, runs and is
// tested here. Commands reach the platform through their Context, which lets tests
// put a platform of their own in its place (to make a tool fail or to see what a
// command handed to it).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vpm::platform {

// A running program that has a file of a bundle open or mapped (a plug-in host with
// the plug-in loaded).
struct ProcessUsing {
  pid_t pid = 0;
  std::string program;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The computer's name as the system tool reports it, trimmed; nothing when the
  // tool cannot run or reports only white space.
  virtual std::optional<std::string> computer_name() = 0;

  // Hands the address to the user's browser and waits for the opener; true when it
  // started and ended with status 0.
  virtual bool open_url(const std::string& url) = 0;

  // Shows the bundle in the file manager (its folder opened) and waits for the opener;
  // true when it started and ended with status 0.
  virtual bool reveal(const std::filesystem::path& bundle) = 0;

  // Unpacks a zip archive into the stage folder (created when missing). False when the
  // tool cannot run or fails; an entry that would land outside the stage fails it.
  virtual bool unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) = 0;

  // Makes the system register Audio Unit components afresh. Its outcome is ignored.
  virtual void restart_audio_unit_registry() = 0;

  // Copies one regular file: a copy-on-write clone where the volume allows it, else a
  // copy of contents, permission bits and extended attributes.
  virtual std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Moves the entry (a folder whole, a link itself) into the user's Trash under a name
  // not yet taken there.
  virtual std::error_code move_to_trash(const std::filesystem::path& entry) = 0;

  // Mounts the disk image read-only at the mount point; false when that fails.
  virtual bool attach_image(const std::filesystem::path& image, const std::filesystem::path& mount_point) = 0;

  // Unmounts the image mounted at the mount point; its outcome is ignored.
  virtual void detach_image(const std::filesystem::path& mount_point) = 0;

  // Copies an application bundle with its links, modes and extended attributes.
  virtual bool copy_app(const std::filesystem::path& app, const std::filesystem::path& destination) = 0;

  // Starts the bundle again about one second from now, detached from this process;
  // false when the starter cannot be started.
  virtual bool relaunch(const std::filesystem::path& bundle) = 0;

  // The programs of this user (other than this one) that have a file inside the bundle
  // mapped or open, in process order; none when that cannot be told.
  virtual std::vector<ProcessUsing> processes_using(const std::filesystem::path& bundle) {
    (void)bundle;
    return {};
  }
};

// The platform of the system the program runs on.
Platform& system_platform();

}  // namespace vpm::platform
