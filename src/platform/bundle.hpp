#pragma once
// The layout of an application bundle, the same on every system.

#include <filesystem>
#include <optional>

namespace vpm::platform {

// The bundle's executable: Contents/MacOS/<CFBundleExecutable of Contents/Info.plist>.
// Nothing when the property list cannot be read or names no plain file name.
std::optional<std::filesystem::path> bundle_executable(const std::filesystem::path& bundle);

}  // namespace vpm::platform
