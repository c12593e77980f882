#include "platform/linux/zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A mode or time that cannot be restored is a warning, not a failed entry.
bool done(int status) {
  return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

bool name_stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const auto cut = name.find('/', start);
    if (name.substr(start, cut == std::string_view::npos ? cut : cut - start) == "..") return false;
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

// libarchive writes relative names against the process's working folder, which the
// command threads share, so every entry is joined under the folder instead. Its refusal
// of absolute names (ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS) would then refuse every
// joined one, so that check is made here on the name as the archive gives it; ".."
// components are refused here and again by libarchive, and writing through a symbolic
// link by libarchive on the joined path. Names from PATH_MAX on would make libarchive
// change the working folder to reach them.
std::optional<std::string> joined(const fs::path& root, const char* name) {
  if (name == nullptr || !name_stays_inside(name)) return std::nullopt;
  auto path = (root / name).string();
  if (path.size() >= PATH_MAX) return std::nullopt;
  return path;
}

// A data block that reads with a warning (a CRC that does not match) is damaged data.
bool copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK) return false;
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return false;
  }
}

}  // namespace

bool unpack_zip_into(const fs::path& zip, const fs::path& folder) {
  if (!core::make_dirs(folder)) return false;
  // Resolved, or libarchive's link guard, which walks the whole joined path, would
  // refuse every entry of a folder reached through a link (a temporary folder, say).
  std::error_code error;
  const auto root = fs::canonical(folder, error);
  if (error) return false;

  ReadArchive reader(archive_read_new(), &archive_read_free);
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return false;
  archive_read_support_format_zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) return false;

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    // Closing applies the folders' own modes and times, held back until they are filled.
    if (status == ARCHIVE_EOF) return done(archive_write_close(writer.get()));
    if (!done(status)) return false;
    const auto target = joined(root, archive_entry_pathname(entry));
    if (!target) return false;
    archive_entry_set_pathname(entry, target->c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      const auto link_target = joined(root, link);
      if (!link_target) return false;
      archive_entry_set_hardlink(entry, link_target->c_str());
    }
    if (!done(archive_write_header(writer.get(), entry))) return false;
    // Sizes are not always known before the data (entries streamed with a trailing
    // descriptor), so every entry's data is read to its end.
    if (!copy_data(reader.get(), writer.get())) return false;
    if (!done(archive_write_finish_entry(writer.get()))) return false;
  }
}

}  // namespace vpm::platform
