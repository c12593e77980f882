#include "platform/linux/linux_platform.hpp"
#include "platform/linux/zip_unpack.hpp"

namespace vpm::platform {

bool LinuxPlatform::unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) {
  return unpack_zip_into(zip, stage);
}

}  // namespace vpm::platform
