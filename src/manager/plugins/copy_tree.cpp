/*
 * Copies depth first: each level creates its target folder, reads the complete source listing,
 * then recurses into folders and hands files to the platform. An error text passes up through the
 * recursion unchanged.
 */
#include "manager/plugins/copy_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/os_error.hpp"

namespace vpm::plugins {
namespace {

constexpr const char* kNotAFile = "the source path is neither a regular file nor a symlink to a regular file";

struct Entry {
  std::string name;
  bool folder;
};

std::expected<std::vector<Entry>, std::string> list(const std::filesystem::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(core::last_os_error_text());
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* item = readdir(dir);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks at the link itself, so a link to a folder is not marked as a folder and the recursion
    // cannot follow it into a loop.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const auto text = core::last_os_error_text();
      closedir(dir);
      return std::unexpected(text);
    }
    entries.push_back({name, S_ISDIR(st.st_mode)});
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  closedir(dir);
  if (error != 0) return std::unexpected(core::os_error_text(error));
  return entries;
}

}  // namespace

std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                           platform::Platform& platform) {
  if (auto made = core::make_dirs(to); !made) return made;
  auto entries = list(from);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    const auto source = from / entry.name;
    const auto target = to / entry.name;
    if (entry.folder) {
      if (auto copied = copy_tree(source, target, platform); !copied) return copied;
      continue;
    }
    struct stat st {};
    // This stat follows links: a link to a file passes as that file, a dangling link fails here,
    // and a link to a folder is refused by the next check.
    if (stat(source.c_str(), &st) != 0) return std::unexpected(core::last_os_error_text());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
    if (const auto error = platform.copy_file(source, target))
      return std::unexpected(core::os_error_text(error));
  }
  return {};
}

}  // namespace vpm::plugins
