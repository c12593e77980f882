#pragma once
// Whether this copy of the manager may replace itself, and where it lives.

#include <filesystem>
#include <optional>

namespace vpm::selfupdate {

// The running copy's application bundle when this copy may replace itself in place:
// ZQM_APP_BUNDLE when set, else the bundle that holds the executable. Nothing for a
// path without the ".app" extension, a translocated copy, a copy on a mounted volume,
// or a bundle whose folder this process cannot write to. Never fails.
std::optional<std::filesystem::path> own_bundle_path();

}  // namespace vpm::selfupdate
