#pragma once
// Real zip archives, written with libarchive, for the tests, the local maker's server
// and the benches. Entries are written exactly as given, paths included: hostile
// archives ("../x", "/etc/x", links leading out) are built on purpose for the tests
// of the unpacking side.
//
// This library links neither GoogleTest nor the command table: the maker's server
// and the benches are built without the tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vpm::test {

struct ZipEntry {
  enum class Kind { file, folder, symlink };
  Kind kind = Kind::file;
  std::string path;                             // as stored, byte for byte
  std::string data;                             // a file's contents (when `source` is none)
  std::optional<std::filesystem::path> source;  // a file's contents read from disk instead
  std::string target;                           // a link's target
  unsigned mode = 0;                            // permission bits; 0: 0644 for files, 0755 for folders
};

ZipEntry file_entry(std::string path, std::string data, unsigned mode = 0);
ZipEntry folder_entry(std::string path, unsigned mode = 0);
ZipEntry symlink_entry(std::string path, std::string target);

// The time stamped on every entry unless the caller gives another, so that archives of
// the same entries are the same bytes from one run to the next.
inline constexpr std::int64_t kZipTime = 1'700'000'000;

// Writes the archive to a temporary name beside `out` and renames it into place, so a
// download in progress keeps reading the complete older file.
std::expected<void, std::string> write_zip(const std::filesystem::path& out,
                                           const std::vector<ZipEntry>& entries,
                                           std::int64_t mtime = kZipTime);

// The archive's bytes, for callers that serve or store them themselves.
std::expected<std::string, std::string> zip_bytes(const std::vector<ZipEntry>& entries,
                                                  std::int64_t mtime = kZipTime);

// The entries of a folder's content, recursively, links kept as links, ordered by path.
std::expected<std::vector<ZipEntry>, std::string> folder_entries(const std::filesystem::path& folder);

// For fixtures, to which a failure is fatal: the same, throwing std::runtime_error with the reason.
void write_zip_or_throw(const std::filesystem::path& out, const std::vector<ZipEntry>& entries,
                        std::int64_t mtime = kZipTime);
std::string zip_bytes_or_throw(const std::vector<ZipEntry>& entries, std::int64_t mtime = kZipTime);

}  // namespace vpm::test
