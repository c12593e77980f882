#include "manager/plugins/dirs.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"

namespace vpm::plugins {
namespace {

// Either file of a bundle is a few KiB; anything past this is no version to read. Both
// are read only as regular files at their own path (a link there, a FIFO or a device
// reads as unreadable), so a planted file can neither hang the catalogue nor fill memory.
constexpr std::size_t kMaxVersionFileBytes = std::size_t{1} << 20;

std::optional<std::string> read_version_file(const std::filesystem::path& path) {
  auto data = core::read_regular_file(path, kMaxVersionFileBytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// What Contents/Info.plist says. `readable` is false when the file cannot be opened or
// is no property list; a readable list without a string version gives no version.
struct PlistVersion {
  bool readable = false;
  std::optional<std::string> version;
};

PlistVersion plist_version_of(std::string_view data) {
  if (data.empty()) return {};
  plist_t parsed = nullptr;
  plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &parsed);
  const PlistPtr root(parsed);
  if (!root) return {};
  PlistVersion result{.readable = true, .version = std::nullopt};
  if (plist_get_node_type(root.get()) != PLIST_DICT) return result;
  const plist_t item = plist_dict_get_item(root.get(), "CFBundleShortVersionString");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return result;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (text == nullptr) return result;
  // A binary list may hold bytes that are no UTF-8; the page receives JSON text.
  result.version = core::lossy_utf8(std::string_view(text, static_cast<std::size_t>(length)));
  return result;
}

PlistVersion info_plist_version(const std::filesystem::path& file) {
  const auto data = read_version_file(file);
  if (!data) return {};
  return plist_version_of(*data);
}

// The VST3 module information is searched as text, not parsed: the version is the
// first quoted text after the first "Version" key, before any later one.
std::optional<std::string> module_info_version(const std::filesystem::path& file) {
  const auto data = read_version_file(file);
  if (!data || !core::valid_utf8(*data)) return std::nullopt;
  constexpr std::string_view key = "\"Version\"";
  const std::string_view text(*data);
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto stretch = text.substr(at + key.size());
  stretch = stretch.substr(0, stretch.find(key));
  const auto open = stretch.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = stretch.find('"', open + 1);
  return std::string(stretch.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
}

}  // namespace

PluginDirs plugin_dirs() {
  const auto profile = core::active_profile();
  PluginDirs dirs;
  if (const auto vst3 = core::env("ZQM_VST3_DIR")) {
    dirs.vst3 = *vst3;
  } else if (profile == core::Profile::macos) {
    dirs.vst3 = core::home_dir() / "Library/Audio/Plug-Ins/VST3";
  } else {
    dirs.vst3 = core::home_dir() / ".vst3";
  }
  if (!core::has_audio_units(profile)) return dirs;
  const auto au = core::env("ZQM_AU_DIR");
  dirs.au = au ? std::filesystem::path(*au) : core::home_dir() / "Library/Audio/Plug-Ins/Components";
  return dirs;
}

std::filesystem::path system_vst3_dir() {
  if (core::active_profile() != core::Profile::linux_desktop) return {};
  if (const auto folder = core::env("ZQM_SYSTEM_VST3_DIR")) return *folder;
  return "/usr/local/lib/vst3";
}

PluginDirs acting_dirs() {
  if (core::using_system_folders() && core::active_profile() == core::Profile::linux_desktop)
    return {system_vst3_dir(), {}};
  return plugin_dirs();
}

std::optional<std::string> bundle_version(const std::filesystem::path& bundle) {
#ifdef __linux__
  // The usual bundle in one open: a path without any link on the way proves that the
  // bundle is no link and that Info.plist is a file of its own. Anything else (no such
  // file, a link anywhere, a system without openat2) takes the walk below.
  if (!bundle.empty()) {
    thread_local std::string buffer;
    std::string file = bundle.native();
    file += "/Contents/Info.plist";
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const core::Fd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, file.c_str(), &how, sizeof how)));
    if (fd) {
      if (const auto data = core::read_open_regular_file(fd.get(), kMaxVersionFileBytes, buffer)) {
        const auto plist = plist_version_of(*data);
        if (plist.readable) return plist.version;
      }
      return module_info_version(bundle / "Contents/Resources/moduleinfo.json");
    }
  }
#endif
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) return std::nullopt;
  // A developer's link stands for a build of their own, whatever it points to.
  if (S_ISLNK(st.st_mode)) return "dev";
  const auto plist = info_plist_version(bundle / "Contents/Info.plist");
  if (plist.readable) return plist.version;
  return module_info_version(bundle / "Contents/Resources/moduleinfo.json");
}

}  // namespace vpm::plugins
