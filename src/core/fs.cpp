#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/os_error.hpp"

namespace vpm::core {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Empties the folder open as dir_fd (taking ownership of it). Entries are removed
// relative to the descriptor, so a folder swapped for a link meanwhile is never followed.
std::error_code empty_folder(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    const auto error = last_error();
    close(dir_fd);
    return error;
  }
  std::error_code result;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  if (errno != 0) result = last_error();
  for (const auto& name : names) {
    if (result) break;
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = last_error();
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = last_error();
        break;
      }
      if (auto error = empty_folder(child)) {
        result = error;
        break;
      }
      if (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) result = last_error();
    } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
      result = last_error();
    }
  }
  closedir(dir);
  return result;
}

}  // namespace

std::expected<void, std::string> make_dirs(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

std::error_code remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return last_error();
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  if (auto error = empty_folder(fd)) return error;
  if (rmdir(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace vpm::core
