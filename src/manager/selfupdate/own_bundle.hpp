#pragma once
// Whether this copy of the manager may replace itself, and where it lives.

#include <filesystem>
#include <optional>

namespace vpm::selfupdate {

// What a copy that the system's package manager installed says instead of updating.
inline constexpr const char* kPackagedCopy = "installed by the system's package manager: update it there";

// The running copy's application bundle when this copy may replace itself in place:
// ZQM_APP_BUNDLE when set, else the bundle that holds the executable. Nothing for a
// path without the ".app" extension, a translocated copy, a copy on a mounted volume,
// a bundle whose folder this process cannot write to, or a copy installed by the
// system's package manager. Never fails.
std::optional<std::filesystem::path> own_bundle_path();

// Whether the system's package manager installed the running copy: its bundle holds
// the file Contents/Resources/system-package that the package installs, or, under the
// Linux profile, the bundle is not writable by this user. Such a copy is updated
// through the package manager and never replaces itself.
bool installed_by_package_manager();

}  // namespace vpm::selfupdate
