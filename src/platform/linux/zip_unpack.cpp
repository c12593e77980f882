#include "platform/linux/zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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

// What is left of the limits; every byte that reaches the disk is taken from it first.
// What an unpack may still write: within its limits (more is a bomb's doing) and within
// the room left on the volume (more is an honest archive that does not fit).
class Budget {
 public:
  Budget(std::uint64_t allowed, std::uint64_t room) : allowed_(allowed), room_(room) {}
  bool take(std::uint64_t bytes) {
    if (bytes > allowed_) {
      exceeded_ = true;
      return false;
    }
    if (bytes > room_) {
      no_room_ = true;
      return false;
    }
    allowed_ -= bytes;
    room_ -= bytes;
    return true;
  }
  void exceed() { exceeded_ = true; }
  // Why a take failed: the limits first, then the room.
  std::optional<Unpacked> refusal() const {
    if (exceeded_) return Unpacked::too_big;
    if (no_room_) return Unpacked::no_room;
    return std::nullopt;
  }

 private:
  std::uint64_t allowed_;
  std::uint64_t room_;
  bool exceeded_ = false;
  bool no_room_ = false;
};

// The limits for this archive: the cap and its ratio to the archive's size.
std::uint64_t allowance(const fs::path& zip, const UnpackLimits& limits) {
  struct stat st {};
  if (stat(zip.c_str(), &st) != 0 || st.st_size < 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (limits.ratio != 0 && size > limits.total / limits.ratio) return limits.total;
  return std::min(limits.total, size * limits.ratio);
}

// The free space of the volume the archive unpacks to; no limit when it cannot be asked.
std::uint64_t room_on(const fs::path& folder) {
  struct statvfs volume {};
  if (statvfs(folder.c_str(), &volume) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

// What the archive's directory says its entries unpack to, added up, without reading
// their data; nothing when the directory cannot be read (the unpack then finds out).
std::optional<std::uint64_t> declared_total(const fs::path& zip) {
  ReadArchive reader(archive_read_new(), &archive_read_free);
  if (!reader) return std::nullopt;
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) return std::nullopt;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return total;
    if (!done(status)) return std::nullopt;
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) &&
        archive_entry_size(entry) > 0) {
      const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
  }
}

// Only what a plug-in bundle is made of: a device, FIFO or socket has no place in one.
bool plain_kind(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

// The data of one entry, its bytes counted in `written`. A data block that reads with a
// warning (a CRC that does not match) is damaged data; a write that is short or fails
// (a full disk) fails the entry.
bool copy_data(archive* reader, archive* writer, Budget& budget, std::uint64_t declared,
               std::uint64_t& written) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK) return false;
    // Data past what the entry declared is no honest archive's: the unpack stops there.
    if (declared > 0 && written + size > declared) {
      budget.exceed();
      return false;
    }
    if (!budget.take(size)) return false;
    written += size;
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return false;
  }
}

}  // namespace

Unpacked unpack_zip_bounded(const fs::path& zip, const fs::path& folder, const UnpackLimits& limits) {
  if (!core::make_dirs(folder)) return Unpacked::failed;
  // Resolved, or libarchive's link guard, which walks the whole joined path, would
  // refuse every entry of a folder reached through a link (a temporary folder, say).
  std::error_code error;
  const auto root = fs::canonical(folder, error);
  if (error) return Unpacked::failed;

  ReadArchive reader(archive_read_new(), &archive_read_free);
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return Unpacked::failed;
  archive_read_support_format_zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) return Unpacked::failed;
  Budget budget(allowance(zip, limits), room_on(root));
  // An archive that says it unpacks to more than it may, or than the volume holds, is
  // refused before anything of it is written.
  if (const auto declared = declared_total(zip)) {
    Budget trial(budget);
    if (!trial.take(*declared)) return *trial.refusal();
  }
  const auto outcome = [&budget](bool ok) {
    if (ok) return Unpacked::ok;
    return budget.refusal().value_or(Unpacked::failed);
  };

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    // Closing applies the folders' own modes and times, held back until they are filled.
    if (status == ARCHIVE_EOF) return outcome(done(archive_write_close(writer.get())));
    if (!done(status) || !plain_kind(entry)) return Unpacked::failed;
    const auto target = joined(root, archive_entry_pathname(entry));
    if (!target) return Unpacked::failed;
    archive_entry_set_pathname(entry, target->c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      const auto link_target = joined(root, link);
      if (!link_target) return Unpacked::failed;
      archive_entry_set_hardlink(entry, link_target->c_str());
    }
    // Whoever runs the installer, nothing it unpacks runs as someone else or can be
    // changed by another user.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // The disk writer extends a file to its declared size when its data ends short, so
    // the declaration is charged too, before anything is written.
    const std::uint64_t declared = archive_entry_filetype(entry) == AE_IFREG &&
                                           archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                       ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                       : 0;
    if (Budget trial(budget); !trial.take(declared)) return *trial.refusal();
    if (!done(archive_write_header(writer.get(), entry))) return Unpacked::failed;
    // Sizes are not always known before the data (entries streamed with a trailing
    // descriptor), so every entry's data is read to its end.
    std::uint64_t written = 0;
    if (!copy_data(reader.get(), writer.get(), budget, declared, written)) return outcome(false);
    if (declared > written && !budget.take(declared - written)) return outcome(false);
    if (!done(archive_write_finish_entry(writer.get()))) return Unpacked::failed;
  }
}

bool unpack_zip_into(const fs::path& zip, const fs::path& folder) {
  return unpack_zip_bounded(zip, folder) == Unpacked::ok;
}

}  // namespace vpm::platform
