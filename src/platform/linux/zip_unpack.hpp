#pragma once
// The one zip extractor of the Linux stand-ins: the installer's unpack and the disk
// image both use it.

#include <cstdint>
#include <filesystem>

namespace vpm::platform {

// What an archive may unpack to at most: the smaller of `total` bytes and `ratio` times
// the archive's own size; and never more than the free space of the folder's volume. The sizes the
// archive's directory declares are checked against it before anything is written, and
// the data as it is written (an entry's data past its declared size stops the unpack),
// so that a small archive expanding to a huge one is refused before the disk fills.
struct UnpackLimits {
  std::uint64_t total = std::uint64_t{8} << 30;
  std::uint64_t ratio = 200;
};

enum class Unpacked { ok, failed, too_big, no_room };

// Unpacks every entry of the zip archive into `folder` (created with its missing
// parents), keeping times and links. Permission bits are masked to 0755 at most (no
// setuid, setgid or sticky bit, nothing writable by group or others). `failed` when the
// archive cannot be read whole, when any entry is named empty, absolute or with a ".."
// component, would be written through a symbolic link, or is a device, FIFO or socket,
// and when any write fails; `too_big` past the limits, `no_room` past the volume's free
// space. What was unpacked before then stays.
Unpacked unpack_zip_bounded(const std::filesystem::path& zip, const std::filesystem::path& folder,
                            const UnpackLimits& limits = {});

// The same with the default limits; true for `ok`.
bool unpack_zip_into(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace vpm::platform
