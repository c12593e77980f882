/*
 * Computes SHA-256 digests and lengths by reading files in pieces, and caches digests by file
 * name. A cached digest holds while the file's size and modification time both match; otherwise
 * the file is read again and its entry replaced. The mutex guards the map alone, so two threads
 * missing the same name may both read the file.
 */
#include "digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace vpm::maker {
namespace {

// Digests the whole open file from its start; nothing when it cannot be read.
std::expected<FileFacts, std::string> digest_of(int fd) {
  core::Sha256 digest;
  FileFacts facts;
  std::vector<char> buffer(1 << 20);
  while (true) {
    // The count of bytes read so far is also the next offset; pread leaves the descriptor's own
    // position alone.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(facts.size));
    if (n < 0) return std::unexpected(core::last_os_error_text());
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    facts.size += static_cast<std::uint64_t>(n);
  }
  facts.sha256 = digest.hex();
  return facts;
}

// Whole nanoseconds, so two writes within one second can differ: 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::expected<FileFacts, std::string> file_facts(const std::filesystem::path& file) {
  const core::Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot read " + core::path_text(file) + ": " + core::last_os_error_text());
  auto facts = digest_of(fd.get());
  if (!facts) return std::unexpected("cannot read " + core::path_text(file) + ": " + facts.error());
  return facts;
}

std::expected<std::string, std::string> DigestCache::digest(const std::string& name, int fd,
                                                            const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found != entries_.end() && found->second.size == size && found->second.mtime_ns == mtime_ns(st)) {
      return found->second.sha256;
    }
  }
  // Read without the lock: other files are served meanwhile.
  auto facts = digest_of(fd);
  if (!facts) return std::unexpected("cannot read " + name + ": " + facts.error());
  const std::lock_guard lock(mutex_);
  // Stored with the size and time the caller passed in, so a later change to either causes a new
  // read.
  entries_[name] = Entry{size, mtime_ns(st), facts->sha256};
  return facts->sha256;
}

void DigestCache::remember(const std::filesystem::path& file, const std::string& sha256) {
  struct stat st {};
  // No entry is made on failure; a later digest() call then reads the file.
  if (stat(file.c_str(), &st) != 0) return;
  const std::lock_guard lock(mutex_);
  entries_[file.filename().string()] = Entry{static_cast<std::uint64_t>(st.st_size), mtime_ns(st), sha256};
}

}  // namespace vpm::maker
