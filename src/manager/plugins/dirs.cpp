#include "manager/plugins/dirs.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"

namespace vpm::plugins {
namespace {

// The property-list reader takes at most this many bytes.
constexpr std::size_t kMaxPlistBytes = std::numeric_limits<std::uint32_t>::max();

// The whole file, read in pieces of 8 KiB; nothing when it cannot be opened or read,
// or grows beyond `limit`. Opened without blocking so that a named pipe in a bundle
// reads as empty instead of holding up the catalogue.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t limit) {
  const core::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string data;
  char buffer[8 * 1024];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.size() + static_cast<std::size_t>(n) > limit) {
      if (n == 0) return data;
      return std::nullopt;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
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

PlistVersion info_plist_version(const std::filesystem::path& file) {
  const auto data = read_whole(file, kMaxPlistBytes);
  if (!data || data->empty()) return {};
  plist_t parsed = nullptr;
  plist_from_memory(data->data(), static_cast<std::uint32_t>(data->size()), &parsed);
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

// The VST3 module information is searched as text, not parsed: the version is the
// first quoted text after the first "Version" key, before any later one.
std::optional<std::string> module_info_version(const std::filesystem::path& file) {
  const auto data = read_whole(file, std::numeric_limits<std::size_t>::max());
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
  const auto base = core::home_dir() / "Library/Audio/Plug-Ins";
  PluginDirs dirs;
  const auto vst3 = core::env("ZQM_VST3_DIR");
  dirs.vst3 = vst3 ? std::filesystem::path(*vst3) : base / "VST3";
  const auto au = core::env("ZQM_AU_DIR");
  dirs.au = au ? std::filesystem::path(*au) : base / "Components";
  return dirs;
}

std::optional<std::string> bundle_version(const std::filesystem::path& bundle) {
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) return std::nullopt;
  // A developer's link stands for a build of their own, whatever it points to.
  if (S_ISLNK(st.st_mode)) return "dev";
  const auto plist = info_plist_version(bundle / "Contents/Info.plist");
  if (plist.readable) return plist.version;
  return module_info_version(bundle / "Contents/Resources/moduleinfo.json");
}

}  // namespace vpm::plugins
