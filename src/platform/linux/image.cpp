#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {

bool LinuxPlatform::attach_image(const std::filesystem::path&, const std::filesystem::path&) { return false; }
void LinuxPlatform::detach_image(const std::filesystem::path&) {}
bool LinuxPlatform::copy_app(const std::filesystem::path&, const std::filesystem::path&) { return false; }
bool LinuxPlatform::relaunch(const std::filesystem::path&) { return false; }

}  // namespace vpm::platform
