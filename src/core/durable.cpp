/*
 * Makes files and folders survive a crash or power cut. Single descriptors go through sync_file,
 * on which the folder, tree and file-writing functions all build. A tree is flushed from its
 * contents upwards, and a file is written under a temporary name, flushed, renamed over its target
 * and made lasting by a flush of the folder.
 */
#include "core/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace vpm::core {
namespace {

// A tree with more entries than this is flushed with its whole file system (syncfs):
// one call instead of a flush per file.
constexpr std::size_t kManyEntries = 256;

// Flushes what lies below folder but not folder itself, which is left to the caller. The count in
// seen runs through the whole recursion: the 257th entry ends the walk without an error, and the
// caller must look at seen to learn that the tree is not fully flushed.
std::error_code sync_open_tree(int folder, std::size_t& seen) {
  // Dir takes ownership of its descriptor, so it gets a duplicate and the caller's stays open for
  // the final flush.
  auto dir = Dir::adopt(Fd(dup(folder)));
  if (!dir) return last_os_error();
  std::error_code listed;
  for (const auto& name : dir.names(listed)) {
    struct stat st {};
    if (fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
    if (++seen > kManyEntries) return {};
    if (S_ISDIR(st.st_mode)) {
      Fd child(openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return last_os_error();
      if (auto error = sync_open_tree(child.get(), seen)) return error;
      if (seen > kManyEntries) return {};
      if (auto error = sync_file(child.get())) return error;
    } else if (S_ISREG(st.st_mode)) {
      Fd file(openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!file) return last_os_error();
      if (auto error = sync_file(file.get())) return error;
    }
  }
  // A listing error is returned only after the names that could be read are flushed.
  return listed;
}

}  // namespace

std::error_code sync_file(int fd) {
#ifdef __APPLE__
  // On macOS fsync alone may leave data in the drive's cache; where the full flush is refused,
  // fsync below still runs.
  if (fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  while (fsync(fd) != 0) {
    if (errno != EINTR) return last_os_error();
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  Fd fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_os_error();
  return sync_file(fd.get());
}

std::error_code sync_tree(const std::filesystem::path& root) {
  // The root may be a file or a folder, but a symbolic link is refused by O_NOFOLLOW.
  Fd top(open(root.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return last_os_error();
  struct stat st {};
  if (fstat(top.get(), &st) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode)) return sync_file(top.get());
  std::size_t seen = 0;
  if (auto error = sync_open_tree(top.get(), seen)) return error;
  if (seen > kManyEntries) {
#ifdef __APPLE__
    // No syncfs: every file is flushed after all.
    return {ENOTSUP, std::system_category()};
#else
    if (syncfs(top.get()) != 0) return last_os_error();
    return {};
#endif
  }
  return sync_file(top.get());
}

Result<> write_durable_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A fresh name of this process's own; open() gives it the mode under the file-creation
  // mask, as any file of the program gets it.
  static std::atomic<unsigned> counter{0};
  Fd fd;
  std::filesystem::path temporary;
  for (int tries = 0; !fd && tries < 16; ++tries) {
    // In the target's own folder, so the rename stays within one file system. For state.json,
    // process 4711 and counter 0 it is .state.json.4711.0.new; a name already taken moves on to
    // the next counter, up to 16 tries.
    temporary = folder / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                          std::to_string(counter.fetch_add(1)) + ".new");
    fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode)));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return fail(last_os_error_text());
  const auto fail_here = [&](std::string reason) {
    (void)::unlink(temporary.c_str());
    return fail(std::move(reason));
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_here(last_os_error_text());
    }
    // A write may take only part of the text, so the next one starts where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, or a crash could leave the target's name on a file whose contents
  // never reached the disk.
  if (auto error = sync_file(fd.get())) return fail_here(os_error_text(error));
  if (fd.close() != 0) return fail_here(last_os_error_text());
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail_here(last_os_error_text());
  // By now the new text stands under path, so a failure here is reported without undoing anything.
  if (auto error = sync_folder(folder)) return fail(os_error_text(error));
  return {};
}

}  // namespace vpm::core
