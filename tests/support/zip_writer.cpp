/*
 * Builds zip archives through libarchive, either into a file or into a string. Both ways set up an
 * archive handle on their destination and pass it to write_entries, which writes a header and then
 * the data for each entry and finally closes the archive. The entries come from the three small
 * makers or from folder_entries, which scans a folder on disk but leaves the file contents there
 * until they are written. Failures travel up as texts in std::expected, and the two throwing
 * wrappers turn them into exceptions.
 */
#include "support/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/os_error.hpp"
#include "core/text.hpp"

namespace vpm::test {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;
using EntryPtr = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// Accepts a null handle, because the callers also come here when archive_write_new itself has
// failed.
std::string archive_error(archive* a, const std::string& what) {
  const char* text = a != nullptr ? archive_error_string(a) : nullptr;
  return "cannot write " + what + ": " + (text != nullptr ? text : "unknown archive error");
}

// Copies the file in blocks of up to 64 KiB, so a large source is not held in memory as a whole.
// The entry's header must already be written. The descriptor is closed on each way out.
std::expected<void, std::string> write_source(archive* a, const std::filesystem::path& source,
                                              const std::string& what) {
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("cannot read " + core::path_text(source) + ": " + core::last_os_error_text());
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // The text is taken before close, which may change errno.
      const std::string error = core::last_os_error_text();
      close(fd);
      return std::unexpected("cannot read " + core::path_text(source) + ": " + error);
    }
    if (n == 0) break;
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) < 0) {
      close(fd);
      return std::unexpected(archive_error(a, what));
    }
  }
  close(fd);
  return {};
}

// Writes every entry into an archive already opened on its destination, and closes it.
// `what` names the destination in error texts.
std::expected<void, std::string> write_entries(archive* a, const std::vector<ZipEntry>& entries,
                                               std::int64_t mtime, const std::string& what) {
  for (const auto& item : entries) {
    EntryPtr entry(archive_entry_new(), &archive_entry_free);
    archive_entry_copy_pathname(entry.get(), item.path.c_str());
    archive_entry_set_mtime(entry.get(), mtime, 0);
    // Owner and group are fixed at 0, so the archive does not depend on the account that runs the
    // code.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    std::int64_t size = 0;
    switch (item.kind) {
      case ZipEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), item.mode != 0 ? item.mode : 0755);
        break;
      case ZipEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_copy_symlink(entry.get(), item.target.c_str());
        break;
      case ZipEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), item.mode != 0 ? item.mode : 0644);
        if (item.source) {
          std::error_code error;
          // The size has to be known here because the header goes out before the contents are
          // read.
          size = static_cast<std::int64_t>(std::filesystem::file_size(*item.source, error));
          if (error)
            return std::unexpected("cannot read " + core::path_text(*item.source) + ": " +
                                   core::os_error_text(error));
        } else {
          size = static_cast<std::int64_t>(item.data.size());
        }
        break;
    }
    archive_entry_set_size(entry.get(), size);
    // libarchive's codes get more negative with severity, so a warning is accepted here while a
    // failed or fatal result stops the writing.
    if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) return std::unexpected(archive_error(a, what));
    // Folders and links carry no data; their size stayed 0 and the header completes them.
    if (item.kind != ZipEntry::Kind::file) continue;
    if (item.source) {
      if (auto written = write_source(a, *item.source, what); !written) return written;
    } else if (!item.data.empty() && archive_write_data(a, item.data.data(), item.data.size()) < 0) {
      return std::unexpected(archive_error(a, what));
    }
  }
  // Closing writes the zip's central directory, without which readers cannot list the entries, so
  // its result is checked like that of a write. Here even a warning counts as a failure.
  if (archive_write_close(a) != ARCHIVE_OK) return std::unexpected(archive_error(a, what));
  return {};
}

// The write callback of zip_bytes; `out` is the string given to archive_write_open2. Returning the
// full size tells libarchive that the whole block was taken.
la_ssize_t append_to_string(archive*, void* out, const void* data, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

ZipEntry file_entry(std::string path, std::string data, unsigned mode) {
  ZipEntry entry;
  entry.path = std::move(path);
  entry.data = std::move(data);
  entry.mode = mode;
  return entry;
}

// The path is kept as given; folder_entries adds the trailing slash itself before it calls this.
ZipEntry folder_entry(std::string path, unsigned mode) {
  ZipEntry entry;
  entry.kind = ZipEntry::Kind::folder;
  entry.path = std::move(path);
  entry.mode = mode;
  return entry;
}

ZipEntry symlink_entry(std::string path, std::string target) {
  ZipEntry entry;
  entry.kind = ZipEntry::Kind::symlink;
  entry.path = std::move(path);
  entry.target = std::move(target);
  return entry;
}

// Error texts name `out`, not the partial file. Any failure returns before the rename, so an older
// archive under that name stays as it was.
std::expected<void, std::string> write_zip(const std::filesystem::path& out,
                                           const std::vector<ZipEntry>& entries, std::int64_t mtime) {
  const std::string what = core::path_text(out);
  // Built by appending to the whole name, so "a.zip" becomes "a.zip.partial" in the same folder,
  // where a rename can replace the target in one step.
  const std::filesystem::path partial = out.string() + ".partial";
  ArchivePtr a(archive_write_new(), &archive_write_free);
  if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_open_filename(a.get(), partial.c_str()) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get(), what));
  }
  if (auto written = write_entries(a.get(), entries, mtime, what); !written) return written;
  // write_entries has already closed the archive; this releases the handle before the file is
  // moved.
  a.reset();
  std::error_code error;
  std::filesystem::rename(partial, out, error);
  if (error) return std::unexpected("cannot write " + what + ": " + core::os_error_text(error));
  return {};
}

std::expected<std::string, std::string> zip_bytes(const std::vector<ZipEntry>& entries, std::int64_t mtime) {
  const std::string what = "an archive in memory";
  // Declared before the handle and so destroyed after it: on an early return, freeing the archive
  // may still append to this string.
  std::string bytes;
  ArchivePtr a(archive_write_new(), &archive_write_free);
  // No padding of the last block: the bytes are exactly those a file would hold.
  if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &bytes, nullptr, append_to_string, nullptr, nullptr) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get(), what));
  }
  if (auto written = write_entries(a.get(), entries, mtime, what); !written)
    return std::unexpected(written.error());
  return bytes;
}

// Sockets, pipes and devices are left out without an error. A file's entry holds its path as
// `source`, so the file must still be there when the archive is written.
std::expected<std::vector<ZipEntry>, std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<ZipEntry> entries;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error)
    return std::unexpected("cannot read " + core::path_text(folder) + ": " + core::os_error_text(error));
  // A failed increment turns the iterator into the end iterator, so the loop can stop without
  // reaching the break. The check after the loop catches both ways out.
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    // For the folder "/a" the path "/a/b/c" becomes "b/c".
    const std::string name = path.lexically_relative(folder).generic_string();
    struct stat st {};
    // lstat describes the link itself. The iterator does not descend into linked folders by
    // default either, so a link to a folder becomes one link entry.
    if (lstat(path.c_str(), &st) != 0) {
      return std::unexpected("cannot read " + core::path_text(path) + ": " + core::last_os_error_text());
    }
    if (S_ISLNK(st.st_mode)) {
      std::filesystem::path target = std::filesystem::read_symlink(path, error);
      if (error) break;
      entries.push_back(symlink_entry(name, target.string()));
    } else if (S_ISDIR(st.st_mode)) {
      entries.push_back(folder_entry(name + "/", st.st_mode & 07777));
    } else if (S_ISREG(st.st_mode)) {
      ZipEntry entry;
      entry.path = name;
      entry.source = path;
      entry.mode = st.st_mode & 07777;
      entries.push_back(std::move(entry));
    }
  }
  if (error)
    return std::unexpected("cannot read " + core::path_text(folder) + ": " + core::os_error_text(error));
  // The order of a directory scan is unspecified, so sorting makes it repeatable. The slash on
  // folder names puts "b/" ahead of "b/c", so a folder precedes its content.
  std::ranges::sort(entries, {}, &ZipEntry::path);
  return entries;
}

void write_zip_or_throw(const std::filesystem::path& out, const std::vector<ZipEntry>& entries,
                        std::int64_t mtime) {
  if (auto written = write_zip(out, entries, mtime); !written) throw std::runtime_error(written.error());
}

std::string zip_bytes_or_throw(const std::vector<ZipEntry>& entries, std::int64_t mtime) {
  auto bytes = zip_bytes(entries, mtime);
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

}  // namespace vpm::test
