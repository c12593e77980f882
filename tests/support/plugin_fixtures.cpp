/*
 * Builds the zip entries of a versioned plug-in bundle, reads and writes small text files, and
 * blocks a path against moving or deletion while a guard object lives. Each guard chooses its
 * means from the effective user: root gets the immutable flag, because permission bits do not hold
 * root back, and any other user loses write permission on a folder. The constructor keeps that
 * choice in immutable_ and the destructor undoes the same one, so the path must still name the
 * same entry by then.
 */
#include "support/plugin_fixtures.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vpm::plugins_test {

std::vector<ZipEntry> bundle_entries(const std::string& name, const std::string& version) {
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleShortVersionString</key><string>" +
      version + "</string></dict></plist>\n";
  return {
      test::folder_entry(name + "/"),
      test::folder_entry(name + "/Contents/"),
      test::file_entry(name + "/Contents/Info.plist", plist),
      test::folder_entry(name + "/Contents/MacOS/"),
      test::file_entry(name + "/Contents/MacOS/plugin", "program " + version, 0755),
      test::folder_entry(name + "/Contents/Resources/deep/"),
      test::file_entry(name + "/Contents/Resources/deep/data.bin", "data " + version),
      test::symlink_entry(name + "/Contents/Resources/current", "deep/data.bin"),
  };
}

namespace {

// Sets or clears the immutable flag; false when the file system refuses.
bool set_immutable(const std::filesystem::path& entry, bool on) {
  // With O_NOFOLLOW a symbolic link as the last part of the path fails to open, so the flag never
  // lands on the link's target.
  const int fd = open(entry.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  // The ioctl replaces the whole flag set, hence the read first; when that read failed, nothing is
  // written.
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

}  // namespace

Unmovable::Unmovable(const std::filesystem::path& entry) : entry_(entry) {
  if (geteuid() == 0) {
    if (!set_immutable(entry_, true)) throw std::runtime_error("cannot make an entry immutable here");
    immutable_ = true;
  } else {
    chmod(entry_.c_str(), 0500);
  }
}

Unmovable::~Unmovable() {
  if (immutable_) {
    set_immutable(entry_, false);
  } else {
    chmod(entry_.c_str(), 0700);
  }
}

Undeletable::Undeletable(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "locked");
  locked_ = folder / "locked";
  // Written before the lock, since a folder without write permission takes no new file.
  write_text(locked_ / "file", "x");
  if (geteuid() == 0) {
    const int fd = open((locked_ / "file").c_str(), O_RDONLY);
    int flags = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      close(fd);
      throw std::runtime_error("cannot make a file immutable here");
    }
    close(fd);
    immutable_ = true;
  } else {
    // Deleting a file needs write permission on its folder, not on the file itself.
    chmod(locked_.c_str(), 0500);
  }
}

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

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace vpm::plugins_test
