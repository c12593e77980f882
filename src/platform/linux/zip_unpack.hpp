#pragma once
// The one zip extractor of the Linux stand-ins: the installer's unpack and the disk
// image both use it.

#include <filesystem>

namespace vpm::platform {

// Unpacks every entry of the zip archive into `folder` (created with its missing
// parents), keeping modes, times and links. False when the archive cannot be read
// whole, or when any entry is named empty, absolute or with a ".." component, or would
// be written through a symbolic link; what was unpacked before then stays.
bool unpack_zip_into(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace vpm::platform
