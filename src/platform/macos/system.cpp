#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/macos/macos_platform.hpp"

namespace vpm::platform {

std::optional<std::string> MacPlatform::computer_name() {
  // The exit status says nothing useful; an empty answer counts as no name.
  const auto result = core::run_capture("/usr/sbin/scutil", {"--get", "ComputerName"});
  if (!result.started) return std::nullopt;
  auto name = core::trim(core::lossy_utf8(result.output));
  if (name.empty()) return std::nullopt;
  return name;
}

bool MacPlatform::open_url(const std::string& url) {
  const auto result = core::run_program("/usr/bin/open", {url});
  return result.started && result.exit_code == 0;
}

bool MacPlatform::reveal(const std::filesystem::path& bundle) {
  // Finder opens the folder with the bundle selected.
  const auto result = core::run_program("/usr/bin/open", {"-R", bundle.string()});
  return result.started && result.exit_code == 0;
}

}  // namespace vpm::platform
