#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {

// Linux has no Audio Unit registry.
void LinuxPlatform::restart_audio_unit_registry() {}

std::error_code LinuxPlatform::copy_file(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::function_not_supported);
}

}  // namespace vpm::platform
