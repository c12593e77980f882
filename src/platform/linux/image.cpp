// Disk images, app copies and the relaunch, as Linux stands in for them: an "image" is
// a zip archive unpacked into the mount point and removed on detach, the app is copied
// with the one tree copy, links kept as links, and the relaunch starts the bundle's
// executable after a second.

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/bundle.hpp"
#include "platform/copy_tree.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/zip_unpack.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

// Extended attributes of one object.
bool copy_xattrs(const fs::path& from, const fs::path& to, bool link) {
  const ssize_t length = llistxattr(from.c_str(), nullptr, 0);
  if (length < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(length));
  const ssize_t got = llistxattr(from.c_str(), names.data(), names.size());
  if (got < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    const ssize_t size = lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t read = lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0) return false;
    if (lsetxattr(to.c_str(), name.c_str(), value.data(), static_cast<std::size_t>(read), 0) != 0) {
      // A file system without attributes, or a namespace this process may not write
      // (the kernel's own, or user attributes on a link, which Linux refuses), is no failure.
      if (errno == ENOTSUP) continue;
      if (errno == EPERM && (link || !name.starts_with("user."))) continue;
      return false;
    }
  }
  return true;
}

void copy_times(const fs::path& to, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// What the file copy does not carry over: the attributes of folders and links, the
// folders' modes (given only once they are filled, so that a read-only folder can still
// be filled) and everyone's times.
Result<void> keep_metadata(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return fail(core::last_os_error_text());
  if (!S_ISREG(st.st_mode) && !copy_xattrs(from, to, S_ISLNK(st.st_mode)))
    return fail("cannot copy the extended attributes of " + core::path_text(from));
  if (S_ISDIR(st.st_mode) && chmod(to.c_str(), st.st_mode & 07777) != 0)
    return fail(core::last_os_error_text());
  copy_times(to, st);
  return {};
}

}  // namespace

bool LinuxPlatform::attach_image(const fs::path& image, const fs::path& mount_point) {
  return unpack_zip_into(image, mount_point);
}

void LinuxPlatform::detach_image(const fs::path& mount_point) {
  core::remove_tree(mount_point);
}

bool LinuxPlatform::copy_app(const fs::path& app, const fs::path& destination) {
  // A bundle is a folder; a link in its place is not followed.
  struct stat st {};
  if (lstat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const TreeCopyOptions options{.keep_links = true, .fresh = true, .finish = keep_metadata};
  return copy_tree(app, destination, *this, options).has_value();
}

bool LinuxPlatform::relaunch(const fs::path& bundle) {
  const auto executable = bundle_executable(bundle);
  if (!executable || access(executable->c_str(), X_OK) != 0) return false;
  return core::spawn_detached("/bin/sh", {"-c", "sleep 1; exec \"$0\"", executable->string()});
}

}  // namespace vpm::platform
