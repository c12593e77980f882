#include "manager/selfupdate/own_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace vpm::selfupdate {
namespace {

std::optional<std::filesystem::path> executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::filesystem::path(buffer.data());
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
#endif
}

// The folder holding `path`; nothing at the top (the root, or a path that is empty).
// A single relative name lies in the current folder, given as the empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

// A trailing "/" names the same folder; without it the last component is the bundle's name.
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::filesystem::path> candidate() {
  if (auto bundle = core::env("ZQM_APP_BUNDLE")) return without_trailing_separator(*bundle);
  auto path = executable_path();
  for (int level = 0; path && level < 3; ++level) path = parent_of(*path);
  return path;
}

// Whether a file can be made in the folder. An unnamed file (O_TMPFILE) leaves nothing
// behind even when the run is killed meanwhile; where the file system has none, an
// empty file is written and removed again, O_NOFOLLOW keeping a link planted under its
// name from making this truncate some other file.
bool folder_writable(const std::filesystem::path& folder) {
  const auto where = folder.empty() ? std::filesystem::path(".") : folder;
#ifdef O_TMPFILE
  core::Fd unnamed(open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) return unnamed.close() == 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
#endif
  const auto probe = where / (".vessik-write-test-" + std::to_string(getpid()));
  core::Fd fd(open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  const bool written = fd.close() == 0;
  unlink(probe.c_str());
  return written;
}

bool packaged(const std::filesystem::path& bundle) {
  struct stat st {};
  if (lstat((bundle / "Contents/Resources/system-package").c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return true;
  return core::active_profile() == core::Profile::linux_desktop && access(bundle.c_str(), W_OK) != 0;
}

}  // namespace

bool installed_by_package_manager() {
  const auto bundle = candidate();
  return bundle && bundle->filename().extension() == ".app" && packaged(*bundle);
}

std::optional<std::filesystem::path> own_bundle_path() {
  auto bundle = candidate();
  if (!bundle) return std::nullopt;
  if (bundle->filename().extension() != ".app") return std::nullopt;
  if (packaged(*bundle)) return std::nullopt;
  const std::string text = core::path_text(*bundle);
  if (text.find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  if (text.starts_with("/Volumes/")) return std::nullopt;
  const auto folder = parent_of(*bundle);
  if (!folder) return std::nullopt;
  if (!folder_writable(*folder)) return std::nullopt;
  return bundle;
}

}  // namespace vpm::selfupdate
