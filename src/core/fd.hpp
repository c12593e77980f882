#pragma once
// File descriptors and open folders owned like unique_ptr, so that every early return
// closes them.

#include <dirent.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vpm::core {

class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (its outcome ignored) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now for a caller that must know: on some file systems a write fails only
  // here. The result and errno are close(2)'s; 0 when nothing was held.
  int close() noexcept;

 private:
  int fd_ = -1;
};

class Dir {
 public:
  Dir() noexcept = default;
  explicit Dir(DIR* dir) noexcept : dir_(dir) {}
  ~Dir() { reset(); }
  Dir(Dir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Dir& operator=(Dir&& other) noexcept {
    if (this != &other) reset(std::exchange(other.dir_, nullptr));
    return *this;
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  // Empty when the folder cannot be opened; errno tells why.
  static Dir open(const std::filesystem::path& folder) noexcept;
  // Takes the descriptor of an open folder over; on failure it is closed and errno
  // tells why.
  static Dir adopt(Fd folder) noexcept;

  DIR* get() const noexcept { return dir_; }
  explicit operator bool() const noexcept { return dir_ != nullptr; }
  // The descriptor the folder is read through, for the *at() calls (still owned here).
  int fd() const noexcept;
  void reset(DIR* dir = nullptr) noexcept;

  // The next entry other than "." and "..". Nullptr at the end and on a read failure,
  // told apart by errno: 0 at the end.
  const dirent* next() noexcept;
  // The remaining entries' names ("." and ".." aside), in the file system's order.
  std::vector<std::string> names(std::error_code& error);

 private:
  DIR* dir_ = nullptr;
};

}  // namespace vpm::core
