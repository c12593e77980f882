/*
 * Copies a folder recursively. For each level copy_tree makes the target folder, takes the full
 * listing of the source, then recurses into folders and hands links and files to copy_link or
 * copy_file. Errors travel up as the text of the first failure, and nothing is removed on the way.
 */
#include "platform/copy_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotAFile = "the source path is neither a regular file nor a symlink to a regular file";

struct Entry {
  std::string name;
  mode_t type;
};

// The whole listing comes first, so that nothing the copy writes (a copy inside its
// own source) is listed.
Result<std::vector<Entry>> list(const fs::path& folder) {
  auto dir = core::Dir::open(folder);
  if (!dir) return fail(core::last_os_error_text());
  std::vector<Entry> entries;
  while (const dirent* item = dir.next()) {
    struct stat st {};
    // The type is that of the entry itself: following links here would make a link to a folder
    // look like a folder, and the copy would descend into it.
    if (fstatat(dir.fd(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(core::last_os_error_text());
    entries.push_back({item->d_name, static_cast<mode_t>(st.st_mode & S_IFMT)});
  }
  // The loop ends both at the end of the folder and on a read error; errno tells them apart.
  if (errno != 0) return fail(core::last_os_error_text());
  return entries;
}

Result<void> make_folder(const fs::path& folder, bool fresh) {
  if (!fresh) return core::make_dirs(folder);
  // mkdir fails on an existing path, which is what holds the copy to a fresh place.
  if (mkdir(folder.c_str(), 0700) != 0) return fail(core::last_os_error_text());
  return {};
}

Result<void> copy_link(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // The target text is taken unresolved, so relative and dangling links are copied as they are.
  const auto target = fs::read_symlink(from, error);
  if (error) return fail(core::os_error_text(error));
  if (symlink(target.c_str(), to.c_str()) != 0) return fail(core::last_os_error_text());
  return {};
}

Result<void> copy_file(const fs::path& from, const fs::path& to, Platform& platform) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes and a link to a folder is refused with
  // kNotAFile.
  if (stat(from.c_str(), &st) != 0) return fail(core::last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  if (const auto error = platform.copy_file(from, to)) return fail(core::os_error_text(error));
  return {};
}

}  // namespace

Result<void> copy_tree(const fs::path& from, const fs::path& to, Platform& platform,
                       const TreeCopyOptions& options) {
  if (auto made = make_folder(to, options.fresh); !made) return made;
  auto entries = list(from);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    const auto source = from / entry.name;
    const auto target = to / entry.name;
    if (entry.type == S_IFDIR) {
      // The inner call runs `finish` for this folder itself, so the loop goes straight on.
      if (auto copied = copy_tree(source, target, platform, options); !copied) return copied;
      continue;
    }
    auto copied = entry.type == S_IFLNK && options.keep_links ? copy_link(source, target)
                                                              : copy_file(source, target, platform);
    if (!copied) return copied;
    if (options.finish) {
      if (auto finished = options.finish(source, target); !finished) return finished;
    }
  }
  // Comes after all entries are in place: filling the folder would change its times again, and a
  // mode without write permission set earlier could block the filling.
  if (options.finish) return options.finish(from, to);
  return {};
}

}  // namespace vpm::platform
