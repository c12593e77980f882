#pragma once
// The facts a release names about a published file, and the digests that
// downloads name their files by.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vpm::maker {

// What a published file is: its digest and length.
struct FileFacts {
  std::string sha256;
  std::uint64_t size = 0;
};

std::expected<FileFacts, std::string> file_facts(const std::filesystem::path& file);

// The SHA-256 of every file served under /files/, kept per file name with the
// size and modification time it was taken at: a changed file is read again, an
// unchanged one (a 1 GiB benchmark file included) only once.
class DigestCache {
 public:
  // The digest of the open file `fd`, whose fstat is `st`, served as `name`.
  std::expected<std::string, std::string> digest(const std::string& name, int fd, const struct stat& st);
  // Notes the digest of a file that was just written (its writer digested it on the way).
  void remember(const std::filesystem::path& file, const std::string& sha256);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string sha256;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vpm::maker
