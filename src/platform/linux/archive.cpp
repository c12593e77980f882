#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {

bool LinuxPlatform::unpack_zip(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace vpm::platform
