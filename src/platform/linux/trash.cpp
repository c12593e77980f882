#include "platform/linux/trash.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/durable.hpp"
#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

// The folders one trash keeps its entries and their descriptions in, and the folder
// the description's Path is relative to (empty for the home trash: an absolute Path).
struct Trash {
  core::Fd files;
  core::Fd info;
  fs::path top;
};

// The folder `name` in `parent`, made with mode 0700 when missing, opened without
// following a link.
std::error_code open_subfolder(int parent, const char* name, core::Fd& out) {
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return core::last_os_error();
  out.reset(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return out ? std::error_code() : core::last_os_error();
}

std::error_code open_trash_parts(int trash, Trash& out) {
  if (auto error = open_subfolder(trash, "files", out.files)) return error;
  return open_subfolder(trash, "info", out.info);
}

// A user's own trash folder: a real folder (never a link) that the user owns.
bool owned_folder(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

fs::path home_trash_folder() {
  const auto data = core::env("XDG_DATA_HOME");
  const fs::path base =
      data && fs::path(*data).is_absolute() ? fs::path(*data) : core::home_dir() / ".local/share";
  return base / "Trash";
}

// The device of the folder, or of its nearest existing parent when it is not there yet.
std::optional<dev_t> device_of_folder(fs::path folder) {
  for (;;) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return st.st_dev;
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

std::error_code open_home_trash(const fs::path& folder, Trash& out) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return error;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::last_os_error();
  const core::Fd trash(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!trash) return core::last_os_error();
  return open_trash_parts(trash.get(), out);
}

// The highest folder above the entry's folder that is still on the same device.
fs::path top_of_volume(fs::path folder, dev_t device) {
  while (folder.has_relative_path()) {
    const auto up = folder.parent_path();
    struct stat st {};
    if (stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    folder = up;
  }
  return folder;
}

// $top/.Trash/$uid when the administrator provided a shared $top/.Trash (a real folder
// with the sticky bit), else $top/.Trash-$uid.
std::error_code open_volume_trash(const fs::path& top, Trash& out) {
  const core::Fd top_fd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top_fd) return core::last_os_error();
  out.top = top;
  const auto uid = std::to_string(getuid());

  struct stat st {};
  if (fstatat(top_fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX) != 0) {
    const core::Fd shared(openat(top_fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    core::Fd own;
    if (shared && !open_subfolder(shared.get(), uid.c_str(), own) && owned_folder(own.get()) &&
        !open_trash_parts(own.get(), out)) {
      return {};
    }
  }

  core::Fd own;
  if (auto error = open_subfolder(top_fd.get(), (".Trash-" + uid).c_str(), own)) return error;
  if (!owned_folder(own.get())) return std::make_error_code(std::errc::permission_denied);
  return open_trash_parts(own.get(), out);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return core::last_os_error();
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// info/<name>.trashinfo, created only when no such file is there. EEXIST when it is.
std::error_code write_info(int info, const std::string& name, const std::string& content) {
  const auto file = name + ".trashinfo";
  core::Fd fd(openat(info, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return core::last_os_error();
  auto error = write_all(fd.get(), content);
  // The description is on the disk before the entry moves in: a trash never holds an
  // entry it cannot tell the origin of.
  if (!error) error = core::sync_file(fd.get());
  if (!error && fd.close() != 0) error = core::last_os_error();
  if (error) unlinkat(info, file.c_str(), 0);
  return error;
}

// Renames the entry to files/<name> without replacing anything there; EEXIST when the
// name is taken.
std::error_code rename_into(const fs::path& entry, int files, const std::string& name) {
  if (renameat2(AT_FDCWD, entry.c_str(), files, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return core::last_os_error();
  // A file system that cannot refuse to replace: look first.
  struct stat st {};
  if (fstatat(files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::make_error_code(std::errc::file_exists);
  if (renameat(AT_FDCWD, entry.c_str(), files, name.c_str()) != 0) return core::last_os_error();
  return {};
}

constexpr int kMaxNameTries = 10000;

std::error_code place(const fs::path& entry, const Trash& trash) {
  const auto original = trash.top.empty() ? entry : entry.lexically_relative(trash.top);
  const auto content =
      "[Trash Info]\nPath=" + trash_info_path(original.native()) + "\nDeletionDate=" + deletion_date() + "\n";
  // Room for ".<n>" and ".trashinfo" within one file name.
  auto base = entry.filename().native();
  constexpr std::size_t kRoom = NAME_MAX - 16;
  if (base.size() > kRoom) base.resize(kRoom);

  for (int n = 1; n <= kMaxNameTries; ++n) {
    const auto name = n == 1 ? base : base + "." + std::to_string(n);
    auto error = write_info(trash.info.get(), name, content);
    if (error == std::errc::file_exists) continue;
    if (error) return error;
    error = rename_into(entry, trash.files.get(), name);
    if (!error) {
      // The move itself, on the disk before the answer: the entry's old folder and files/.
      if (auto flushed = core::sync_file(trash.info.get())) return flushed;
      if (auto flushed = core::sync_file(trash.files.get())) return flushed;
      return core::sync_folder(entry.has_parent_path() ? entry.parent_path() : fs::path("."));
    }
    unlinkat(trash.info.get(), (name + ".trashinfo").c_str(), 0);
    if (error != std::errc::file_exists) return error;
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::string trash_info_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::error_code move_to_trash(const fs::path& given) {
  std::error_code error;
  const auto absolute = fs::absolute(given, error).lexically_normal();
  if (error) return error;
  const auto name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);

  // The entry's own folder as the system names it, so that the Path leads back to it.
  char* resolved = realpath(absolute.parent_path().c_str(), nullptr);
  if (resolved == nullptr) return core::last_os_error();
  const fs::path folder(resolved);
  std::free(resolved);
  const auto entry = folder / name;

  struct stat st {};
  if (lstat(entry.c_str(), &st) != 0) return core::last_os_error();

  Trash trash;
  const auto home = home_trash_folder();
  if (device_of_folder(home) == st.st_dev) {
    error = open_home_trash(home, trash);
  } else {
    error = open_volume_trash(top_of_volume(folder, st.st_dev), trash);
  }
  if (error) return error;
  return place(entry, trash);
}

std::error_code LinuxPlatform::move_to_trash(const fs::path& entry) {
  return platform::move_to_trash(entry);
}

}  // namespace vpm::platform
