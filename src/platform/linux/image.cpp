// Disk images, app copies and the relaunch, as Linux stands in for them: an "image" is
// a zip archive unpacked into the mount point and removed on detach, the app is copied
// as a tree, and the relaunch starts the bundle's executable after a second.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/process.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// libarchive writes relative names against the process's working folder, which the
// command threads share, so every entry is joined under the mount point instead. Its
// refusal of absolute names would then refuse every joined one, so that check is made
// here on the name as the archive gives it; ".." components and writing through a
// symbolic link are refused by libarchive on the joined path.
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

// Names from PATH_MAX on would make libarchive change the working folder to reach them.
std::optional<std::string> joined(const fs::path& root, const char* name) {
  if (name == nullptr || !name_stays_inside(name)) return std::nullopt;
  auto path = (root / name).string();
  if (path.size() >= PATH_MAX) return std::nullopt;
  return path;
}

bool unpack_image(const fs::path& image, const fs::path& mount_point) {
  ReadArchive reader(archive_read_new(), &archive_read_free);
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return false;
  archive_read_support_format_zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), image.c_str(), 65536) != ARCHIVE_OK) return false;

  archive_entry* entry = nullptr;
  for (;;) {
    const int header = archive_read_next_header(reader.get(), &entry);
    // Closing applies the folders' own modes and times, held back until they are filled.
    if (header == ARCHIVE_EOF) return archive_write_close(writer.get()) == ARCHIVE_OK;
    if (header != ARCHIVE_OK) return false;
    const auto target = joined(mount_point, archive_entry_pathname(entry));
    if (!target) return false;
    archive_entry_set_pathname(entry, target->c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      const auto link_target = joined(mount_point, link);
      if (!link_target) return false;
      archive_entry_set_hardlink(entry, link_target->c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return false;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return false;
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return false;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return false;
  }
}

// Extended attributes of one object.
bool copy_xattrs(const fs::path& from, const fs::path& to, bool link) {
  const ssize_t length = llistxattr(from.c_str(), nullptr, 0);
  if (length < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(length));
  const ssize_t got = llistxattr(from.c_str(), names.data(), names.size());
  if (got < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    const ssize_t size = lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t read = lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0) return false;
    if (lsetxattr(to.c_str(), name.c_str(), value.data(), static_cast<std::size_t>(read), 0) != 0) {
      // A file system without attributes, or a namespace this process may not write
      // (the kernel's own, or user attributes on a link, which Linux refuses), is no failure.
      if (errno == ENOTSUP) continue;
      if (errno == EPERM && (link || !name.starts_with("user."))) continue;
      return false;
    }
  }
  return true;
}

bool copy_contents(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ok = ok && fchmod(out, mode & 07777) == 0;
  close(in);
  return close(out) == 0 && ok;
}

void copy_times(const fs::path& to, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies one object of the tree. Links stay links (their target text unchanged), folders
// get their mode only once filled, so that a read-only folder can still be filled.
bool copy_object(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    const auto target = fs::read_symlink(from, error);
    if (error || symlink(target.c_str(), to.c_str()) != 0) return false;
  } else if (S_ISREG(st.st_mode)) {
    if (!copy_contents(from, to, st.st_mode)) return false;
  } else if (S_ISDIR(st.st_mode)) {
    if (mkdir(to.c_str(), 0700) != 0) return false;
    std::unique_ptr<DIR, CloseDir> dir(opendir(from.c_str()));
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!copy_object(from / name, to / name)) return false;
      errno = 0;
    }
    if (errno != 0) return false;
  } else {
    // Devices, pipes and sockets have no place in an app bundle.
    return false;
  }
  if (!copy_xattrs(from, to, S_ISLNK(st.st_mode))) return false;
  if (S_ISDIR(st.st_mode) && chmod(to.c_str(), st.st_mode & 07777) != 0) return false;
  copy_times(to, st);
  return true;
}

// The bundle's executable: Contents/MacOS/<CFBundleExecutable of Contents/Info.plist>.
std::optional<fs::path> bundle_executable(const fs::path& bundle) {
  const auto data = core::read_file(bundle / "Contents" / "Info.plist");
  if (!data || data->size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
  if (root == nullptr) return std::nullopt;
  std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root, "CFBundleExecutable");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  if (value == nullptr) return std::nullopt;
  const std::string name(value);
  free(value);
  // The name of a file in Contents/MacOS, never a path leading elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return bundle / "Contents" / "MacOS" / name;
}

}  // namespace

bool LinuxPlatform::attach_image(const fs::path& image, const fs::path& mount_point) {
  if (!core::make_dirs(mount_point)) return false;
  std::error_code error;
  // Resolved, so that libarchive's link guard, which walks the whole joined path, does not
  // refuse a temporary folder reached through a link.
  const auto root = fs::canonical(mount_point, error);
  if (error) return false;
  return unpack_image(image, root);
}

void LinuxPlatform::detach_image(const fs::path& mount_point) {
  core::remove_tree(mount_point);
}

bool LinuxPlatform::copy_app(const fs::path& app, const fs::path& destination) {
  return copy_object(app, destination);
}

bool LinuxPlatform::relaunch(const fs::path& bundle) {
  const auto executable = bundle_executable(bundle);
  if (!executable || access(executable->c_str(), X_OK) != 0) return false;
  return core::spawn_detached("/bin/sh", {"-c", "sleep 1; exec \"$0\"", executable->string()});
}

}  // namespace vpm::platform
