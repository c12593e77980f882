/*
 * Hands every caller one shared LinuxPlatform, built on first use.
 */
#include "platform/linux/linux_platform.hpp"

namespace vpm::platform {

Platform& system_platform() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace vpm::platform
