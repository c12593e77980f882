#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/fs.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive writes relative to the process's working folder, which threads share, so
// entry names are joined under the stage instead. Its refusal of absolute names
// (ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS) would then refuse every joined name, so
// that check is made here on the name as the archive gives it; ".." components and
// writing through a symbolic link are refused by libarchive on the joined path.
bool place_under(const std::string& stage, const char* name, std::string& out) {
  if (name == nullptr || *name == '\0' || *name == '/') return false;
  out = stage + "/" + name;
  return true;
}

bool ok(int status) {
  return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

bool copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (!ok(status)) return false;
    if (!ok(static_cast<int>(archive_write_data_block(writer, block, size, offset)))) return false;
  }
}

}  // namespace

bool LinuxPlatform::unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) {
  if (!core::make_dirs(stage)) return false;
  // The stage's own path must hold no symbolic link, or the symlink guard below
  // would refuse every entry.
  std::unique_ptr<char, decltype(&free)> real(realpath(stage.c_str(), nullptr), &free);
  if (!real) return false;
  const std::string root = real.get();

  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return false;
  archive_read_support_format_zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) return false;

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (!ok(status)) return false;
    std::string path;
    if (!place_under(root, archive_entry_pathname(entry), path)) return false;
    archive_entry_set_pathname(entry, path.c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      std::string target;
      if (!place_under(root, link, target)) return false;
      archive_entry_set_hardlink(entry, target.c_str());
    }
    if (!ok(archive_write_header(writer.get(), entry))) return false;
    if (archive_entry_size(entry) > 0 && !copy_data(reader.get(), writer.get())) return false;
    if (!ok(archive_write_finish_entry(writer.get()))) return false;
  }
  return ok(archive_write_close(writer.get()));
}

}  // namespace vpm::platform
