// Which programs have a bundle's files mapped: a plug-in host loads a plug-in's library
// with mmap, so its path stands in the host's /proc/<pid>/maps. Processes of other users
// cannot be read and are passed over.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

// A host with many libraries has a maps file of a few hundred KiB; past this it is cut.
constexpr std::size_t kMaxMaps = 16 << 20;

// The start of a file of /proc (whose size says nothing), up to `limit` bytes.
std::optional<std::string> read_proc_file(const fs::path& path, std::size_t limit) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Whether a line of a maps file names a file inside `prefix` ("<bundle>/").
bool maps_inside(std::string_view maps, std::string_view prefix) {
  std::size_t at = 0;
  while (at < maps.size()) {
    auto end = maps.find('\n', at);
    if (end == std::string_view::npos) end = maps.size();
    const auto line = maps.substr(at, end - at);
    at = end + 1;
    // The path is the last field and the only one that starts with '/'.
    const auto slash = line.find('/');
    if (slash != std::string_view::npos && line.substr(slash).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<ProcessUsing> LinuxPlatform::processes_using(const fs::path& bundle) {
  std::error_code error;
  const auto real = fs::weakly_canonical(bundle, error);
  if (error) return {};
  const std::string prefix = real.string() + "/";
  std::vector<ProcessUsing> users;
  auto proc = core::Dir::open("/proc");
  if (!proc) return users;
  while (const dirent* entry = proc.next()) {
    pid_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == getpid()) continue;
    const fs::path folder = fs::path("/proc") / name;
    auto maps = read_proc_file(folder / "maps", kMaxMaps);
    if (!maps || !maps_inside(*maps, prefix)) continue;
    auto comm = read_proc_file(folder / "comm", 256);
    users.push_back({pid, comm ? core::trim(*comm) : std::string("a program")});
  }
  std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return users;
}

}  // namespace vpm::platform
