#include <cerrno>

#include "platform/linux/linux_platform.hpp"
#include "platform/linux/zip_unpack.hpp"

namespace vpm::platform {

bool LinuxPlatform::unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) {
  const auto unpacked = unpack_zip_bounded(zip, stage);
  // The platform answers yes or no; like a system call it leaves the reason in errno,
  // set last so that nothing released on the way changes it. EFBIG lets the installer
  // tell an archive that unpacks to more than it may from a damaged one, and ENOSPC one
  // that does not fit the volume.
  if (unpacked == Unpacked::ok) return true;
  errno = unpacked == Unpacked::too_big ? EFBIG : unpacked == Unpacked::no_room ? ENOSPC : EIO;
  return false;
}

}  // namespace vpm::platform
