/*
 * Builds the files that the plug-in tests work on: zip archives, plain text files and a folder
 * that resists deletion. Bundle contents are first described as a list of entries, which the zip
 * writer then turns into an archive through libarchive, keeping order and names. The undeletable
 * folder changes file system state that outlives the process, so its destructor has to undo what
 * its constructor did. Setup problems in the archive writer and the immutable flag are thrown as
 * exceptions.
 */
#include "plugins_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vpm::plugins_test {

void write_zip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  if (archive_write_open_filename(writer, zip.c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    throw std::runtime_error("cannot write " + zip.string());
  }
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    // A fixed time keeps the entries independent of the clock.
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    if (item.dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, item.mode ? item.mode : 0755);
    } else if (item.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      // A link's target travels in the entry's header, so links get no size and no data below.
      archive_entry_set_symlink(entry, item.data.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, item.mode ? item.mode : 0644);
      // The size must be set before the header is written and match the data that follows.
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(writer));
    if (!item.dir && !item.symlink) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

std::vector<ZipEntry> bundle_entries(const std::string& name, const std::string& version) {
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleShortVersionString</key><string>" +
      version + "</string></dict></plist>\n";
  // Contents/Resources/ has no entry of its own, so whoever unpacks this must create that parent
  // for Resources/deep/.
  return {
      {name + "/", "", false, true},
      {name + "/Contents/", "", false, true},
      {name + "/Contents/Info.plist", plist},
      {name + "/Contents/MacOS/", "", false, true},
      {name + "/Contents/MacOS/plugin", "program " + version, false, false, 0755},
      {name + "/Contents/Resources/deep/", "", false, true},
      {name + "/Contents/Resources/deep/data.bin", "data " + version},
      {name + "/Contents/Resources/current", "deep/data.bin", true},
  };
}

Undeletable::Undeletable(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "locked");
  locked_ = folder / "locked";
  write_text(locked_ / "file", "x");
  // Root ignores permission bits, so only the immutable flag stops it; other users are stopped by
  // a folder without write permission.
  if (geteuid() == 0) {
    const int fd = open((locked_ / "file").c_str(), O_RDONLY);
    int flags = 0;
    // The current flags are read first so that setting one keeps the rest.
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      // Closed by hand because the destructor does not run when a constructor throws.
      close(fd);
      throw std::runtime_error("cannot make a file immutable here");
    }
    close(fd);
    immutable_ = true;
  } else {
    chmod(locked_.c_str(), 0500);
  }
}

// Must run before the surrounding folder is cleaned up, or that removal fails too.
Undeletable::~Undeletable() {
  if (immutable_) {
    const int fd = open((locked_ / "file").c_str(), O_RDONLY);
    int flags = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
  } else {
    chmod(locked_.c_str(), 0700);
  }
}

// A missing file reads as an empty string, the same as an empty one.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates missing parent folders and replaces any earlier contents.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace vpm::plugins_test
