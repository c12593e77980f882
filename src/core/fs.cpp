/*
 * Reads, removes and swaps files with raw system calls, mostly so that a link or a concurrent
 * change cannot redirect the work. Removal recurses through open descriptors: remove_tree opens
 * the top folder, empty_folder clears it level by level, and each emptied folder is then removed
 * by its parent's step. The bounded reads share one loop that works on a descriptor and fills a
 * buffer owned by the caller. Errors come back as codes taken from errno right after the failing
 * call.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/durable.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace vpm::core {
namespace {

// Empties the open folder. Entries are removed relative to its descriptor, so a folder
// swapped for a link meanwhile is never followed.
std::error_code empty_folder(Fd folder) {
  auto dir = Dir::adopt(std::move(folder));
  if (!dir) return last_os_error();
  std::error_code result;
  // The names are all read before anything is removed, so deletions cannot disturb the directory
  // stream. A failed read sets result, and the loop then stops before touching the first entry.
  const auto names = dir.names(result);
  for (const auto& name : names) {
    if (result) break;
    struct stat st {};
    if (fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already in the wanted state, so it does not
      // count as a failure.
      if (errno == ENOENT) continue;
      result = last_os_error();
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // The entry may have changed since fstatat; O_NOFOLLOW and O_DIRECTORY make the open fail if
      // it is now a link or a plain file. One descriptor stays open for each level of nesting.
      Fd child(openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        result = last_os_error();
        break;
      }
      if (auto error = empty_folder(std::move(child))) {
        result = error;
        break;
      }
      if (unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0) result = last_os_error();
    } else if (unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      result = last_os_error();
    }
  }
  return result;
}

}  // namespace

Result<> make_dirs(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error));
  return {};
}

std::error_code remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  // Unlike an entry that disappears inside the tree, a missing top path is reported as ENOENT.
  if (lstat(path.c_str(), &st) != 0) return last_os_error();
  if (S_ISLNK(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return last_os_error();
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
  Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return last_os_error();
  if (auto error = empty_folder(std::move(folder))) return error;
  if (rmdir(path.c_str()) != 0) return last_os_error();
  return {};
}

namespace {

// Reads the open file to its end, failing past `max_bytes` (the file may grow while it is read).
std::expected<std::string, std::error_code> read_all(const Fd& fd, std::size_t max_bytes) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    // The limit is checked before appending, so data never grows past max_bytes.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  return read_all(fd, std::string().max_size());
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  std::string data;
  // The returned view points into data itself, so only its length is used: the resize cuts off the
  // spare room and leaves the content in place.
  const auto read = read_open_regular_file(fd.get(), max_bytes, data);
  if (!read) return std::unexpected(read.error());
  data.resize(read->size());
  return data;
}

std::expected<std::string_view, std::error_code> read_open_regular_file(int fd, std::size_t max_bytes,
                                                                        std::string& into) {
  // The checks look at the open descriptor rather than a path, so they describe the very file that
  // is read below.
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  // Room for the file as it is now and a little more: most files take one read, and
  // one more finds the end. The room never goes past one byte over the limit.
  const std::size_t cap = max_bytes < std::string().max_size() ? max_bytes + 1 : max_bytes;
  // With a limit of 1,000,000, a 10,000-byte file gets room for 14,096 bytes; with a limit of
  // 12,000 the cap of 12,001 applies. The extra byte lets a file that has outgrown the limit be
  // noticed. A larger buffer from an earlier call is kept as it is.
  const std::size_t room = std::min(static_cast<std::size_t>(st.st_size) + 4096, cap);
  if (into.size() < room) into.resize(room);
  std::size_t size = 0;
  for (;;) {
    // Doubling always gains room here: a buffer filled up to the cap holds more than max_bytes and
    // has already failed the check at the end of the loop. Without free room, read would be asked
    // for 0 bytes and its 0 taken for the end of the file.
    if (size == into.size()) into.resize(std::min(into.size() * 2, cap));
    const ssize_t n = read(fd, into.data() + size, into.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    size += static_cast<std::size_t>(n);
    if (size > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return std::string_view(into.data(), size);
}

std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef __APPLE__
  if (renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return {};
#else
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
#endif
  // These codes are merged into one condition, so a caller can test for it and choose another way;
  // other failures keep their own code.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    return std::make_error_code(std::errc::operation_not_supported);
  return last_os_error();
}

void remove_leftovers_of_ended_runs(const std::filesystem::path& folder,
                                    const std::function<std::optional<pid_t>(std::string_view name)>& owner) {
  auto dir = Dir::open(folder.empty() ? "." : folder);
  if (!dir) return;
  // Paths are gathered first and removed after the scan, so the folder is not changed while it is
  // being read.
  std::vector<std::filesystem::path> ended;
  while (const dirent* entry = dir.next()) {
    const auto pid = owner(entry->d_name);
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it runs
    // under another user, so ESRCH alone marks it as ended. A process id that has since been
    // reused keeps its folder in place.
    if (!pid || *pid == getpid() || kill(*pid, 0) == 0 || errno != ESRCH) continue;
    const auto path = folder / entry->d_name;
    struct stat st {};
    // Only this user's own folders: a shared temporary folder holds other people's too.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    ended.push_back(path);
  }
  for (const auto& path : ended) (void)remove_tree(path);
}

Result<> write_private_file(const std::filesystem::path& path, std::string_view text) {
  return write_durable_file(path, text, 0600);
}

}  // namespace vpm::core
