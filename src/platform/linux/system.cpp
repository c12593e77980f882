#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {

std::optional<std::string> LinuxPlatform::computer_name() { return std::nullopt; }

bool LinuxPlatform::open_url(const std::string&) { return false; }

}  // namespace vpm::platform
