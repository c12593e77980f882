/*
 * Moves ownership of descriptors and directory streams between the wrappers and the raw calls, so
 * that each is closed once. Failures are reported through errno, which a caller has to read before
 * its next system call.
 */
#include "core/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vpm::core {

void Fd::reset(int fd) noexcept {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // Letting go before closing keeps the destructor from closing the same number again, even when
  // close reports an error.
  return ::close(release());
}

Dir Dir::open(const std::filesystem::path& folder) noexcept {
  return Dir(::opendir(folder.c_str()));
}

Dir Dir::adopt(Fd folder) noexcept {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) {
    // Closing the descriptor may overwrite errno, so fdopendir's reason is carried across it.
    const int error = errno;
    folder.reset();
    errno = error;
    return Dir();
  }
  folder.release();
  return Dir(dir);
}

int Dir::fd() const noexcept {
  return dir_ != nullptr ? ::dirfd(dir_) : -1;
}

void Dir::reset(DIR* dir) noexcept {
  if (dir_ != nullptr) ::closedir(dir_);
  dir_ = dir;
}

const dirent* Dir::next() noexcept {
  if (dir_ == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) return nullptr;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

std::vector<std::string> Dir::names(std::error_code& error) {
  error.clear();
  std::vector<std::string> out;
  while (const dirent* entry = next()) out.emplace_back(entry->d_name);
  if (errno != 0) error = {errno, std::system_category()};
  return out;
}

}  // namespace vpm::core
