#pragma once
// Real zip archives, written with libarchive. Entries are written exactly as
// given, paths included: hostile archives ("../x", "/etc/x") are built on purpose
// for the tests of the unpacking side.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vpm::maker {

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
ZipEntry folder_entry(std::string path);
ZipEntry symlink_entry(std::string path, std::string target);

// Writes the archive to a temporary name beside `out` and renames it into place,
// so a download in progress keeps reading the complete older file.
// `mtime` (seconds since the epoch) stamps every entry, which keeps archives of
// the same content identical from one start to the next.
std::expected<void, std::string> write_zip(const std::filesystem::path& out,
                                           const std::vector<ZipEntry>& entries, std::int64_t mtime);

// The entries of a folder's content, recursively, links kept as links, ordered by path.
std::expected<std::vector<ZipEntry>, std::string> folder_entries(const std::filesystem::path& folder);

}  // namespace vpm::maker
