/*
 * Lets one run per name proceed by polling for a write lock on a small file. lock_run() writes its
 * process id only after it has the lock, and run_holder() probes the lock before it reads that id.
 * The lock itself decides who runs; the file stays on disk afterwards, so an id in it proves
 * nothing alone.
 */
#include "core/run_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <thread>

#include "core/fs.hpp"
#include "core/os_error.hpp"

namespace vpm::core {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(100);

std::filesystem::path lock_path(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + ".lock");
}

// Length 0 reaches to the end of the file however it grows, so rewriting the id never leaves the
// locked range. The zeroed l_pid is required by the F_OFD_ commands.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The holder writes its process id into the file once it has the lock.
pid_t holder_of(int fd) {
  char text[32];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  pid_t pid = 0;
  const std::string_view digits(text, static_cast<std::size_t>(n));
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return error == std::errc() && pid > 0 ? pid : 0;
}

bool try_lock(int fd) {
  auto lock = whole_file(F_WRLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

Result<RunLock> lock_run(const std::filesystem::path& folder, const std::string& name, const LockWait& wait,
                         const std::function<std::string(pid_t holder)>& busy_text) {
  // A name that can be no file is refused before anything is made on disk.
  if (name.empty() || name.size() + 5 > NAME_MAX || name.find('/') != std::string::npos)
    return fail(FailureKind::bad_input, os_error_text(ENAMETOOLONG));
  if (auto made = make_dirs(folder); !made) return fail(made.error());
  // O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
  // descriptor and keep the lock held after this run closes its own.
  Fd fd(open(lock_path(folder, name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(last_os_error_text());
  const auto deadline = std::chrono::steady_clock::now() + wait.limit;
  bool told = false;
  while (!try_lock(fd.get())) {
    if (errno != EAGAIN && errno != EACCES) return fail(last_os_error_text());
    const pid_t holder = holder_of(fd.get());
    // Checked after a failed try, so a limit of 0 still tries once and then fails as busy without
    // calling wait.waiting.
    if (std::chrono::steady_clock::now() >= deadline) return fail(FailureKind::busy, busy_text(holder));
    if (!told && wait.waiting) wait.waiting(holder);
    told = true;
    if (wait.stop && wait.stop()) return fail(FailureKind::cancelled, "cancelled");
    std::this_thread::sleep_for(kPollEvery);
  }
  const std::string pid = std::to_string(getpid());
  // Emptied first because ids differ in length: "99" written over "12345" would read as 99345.
  if (ftruncate(fd.get(), 0) != 0 ||
      pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return fail(last_os_error_text());
  return RunLock(std::move(fd));
}

std::optional<pid_t> run_holder(const std::filesystem::path& folder, const std::string& name) {
  Fd fd(open(lock_path(folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto lock = whole_file(F_WRLCK);
  // A lock of this very process answers as free: F_OFD_GETLK tells only of others.
  if (fcntl(fd.get(), F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  // The kernel names no process for an open-file-description lock, so the id comes from the file.
  return holder_of(fd.get());
}

}  // namespace vpm::core
