#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

std::error_code copy_by_reading(int in, int out) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::last_os_error();
    }
    if (n == 0) return {};
    for (ssize_t written = 0; written < n;) {
      const ssize_t m = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (m < 0) {
        if (errno == EINTR) continue;
        return core::last_os_error();
      }
      written += m;
    }
  }
}

// Across file systems copy_file_range refuses; sendfile still copies inside the kernel.
std::error_code copy_by_sending(int in, int out) {
  bool first = true;
  for (;;) {
    const ssize_t n = sendfile(out, in, nullptr, std::size_t{1} << 30);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (first && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) return copy_by_reading(in, out);
    return core::last_os_error();
  }
}

std::error_code copy_contents(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0) return {};
  bool first = true;
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot do it refuse the first call; nothing has
    // been copied then, so the plain loop can start from the beginning.
    if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF || errno == EPERM)) {
      return copy_by_sending(in, out);
    }
    return core::last_os_error();
  }
}

// A file system without extended attributes on either side is no failure.
std::error_code copy_xattrs(int in, int out) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(in, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::error_code{} : core::last_os_error();
    if (size == 0) return {};
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(in, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno == ENOTSUP ? std::error_code{} : core::last_os_error();
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    ssize_t got = -1;
    for (;;) {
      const ssize_t size = fgetxattr(in, name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      got = fgetxattr(in, name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0) {
      if (errno == ENOTSUP || errno == ENODATA) continue;
      return core::last_os_error();
    }
    if (fsetxattr(out, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0 &&
        errno != ENOTSUP) {
      return core::last_os_error();
    }
  }
  return {};
}

}  // namespace

// Linux has no Audio Unit registry.
void LinuxPlatform::restart_audio_unit_registry() {}

std::error_code LinuxPlatform::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Non-blocking so that a FIFO in a bundle is refused instead of waiting for a writer.
  const core::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return core::last_os_error();
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return core::last_os_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  const mode_t mode = st.st_mode & 07777;
  core::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out) return core::last_os_error();
  if (auto error = copy_contents(in.get(), out.get())) return error;
  // The file-creation mask, or an older target, may have left other bits.
  if (fchmod(out.get(), mode) != 0) return core::last_os_error();
  if (auto error = copy_xattrs(in.get(), out.get())) return error;
  if (out.close() != 0 && errno != EINTR) return core::last_os_error();
  return {};
}

}  // namespace vpm::platform
