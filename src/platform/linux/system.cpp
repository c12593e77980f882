#include <unistd.h>

#include <climits>
#include <sstream>
#include <string_view>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/linux/file_manager.hpp"
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {
namespace {

// A value of an environment-style file: quotes around it removed, and inside double
// quotes (or without quotes) a backslash keeps the character after it.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// The name the user gave the machine, as systemd's hostnamed keeps it.
std::string pretty_hostname() {
  auto text = core::read_file("/etc/machine-info");
  if (!text) return {};
  std::istringstream lines(*text);
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    const auto trimmed = core::trim(line);
    if (trimmed.starts_with(kKey)) found = unquote(std::string_view(trimmed).substr(kKey.size()));
  }
  return found;
}

std::string host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

// xdg-open from PATH (absolute folders only), else where Debian puts it.
std::string find_opener() {
  if (auto path = core::env("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto folder = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (!folder.starts_with('/')) continue;
      const std::string candidate = std::string(folder) + "/xdg-open";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "/usr/bin/xdg-open";
}

}  // namespace

std::optional<std::string> LinuxPlatform::computer_name() {
  auto name = core::trim(core::lossy_utf8(pretty_hostname()));
  if (name.empty()) name = core::trim(core::lossy_utf8(host_name()));
  if (name.empty()) return std::nullopt;
  return name;
}

bool LinuxPlatform::open_url(const std::string& url) {
  const auto result = core::run_program(find_opener(), {url});
  return result.started && result.exit_code == 0;
}

bool LinuxPlatform::reveal(const std::filesystem::path& bundle) {
  std::error_code error;
  const auto bundle_path = std::filesystem::absolute(bundle, error);
  if (error) return false;
  // The desktop's file manager shows the bundle selected; without one on the bus, the
  // opener opens the folder holding it (it cannot select an entry), named in full so
  // that it can never read as an option.
  if (show_in_file_manager(bundle_path)) return true;
  const auto result = core::run_program(find_opener(), {bundle_path.parent_path().string()});
  return result.started && result.exit_code == 0;
}

}  // namespace vpm::platform
