#pragma once
// The contents of the archives the server publishes: plug-in bundles as the
// maker ships them, and a minimal manager bundle for the update images.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.hpp"

namespace vpm::maker {

inline constexpr const char* app_bundle_name = VPM_APP_NAME ".app";
inline constexpr const char* app_executable = "vessik-plugins-manager";

// An XML property list whose top element is a dictionary of these strings.
std::string info_plist_xml(const std::vector<std::pair<std::string, std::string>>& strings);

// "<id>.vst3" and, except for a "windows" or "linux" release, "<id>.component" at the
// top; a "linux" release's VST3 bundle has the Linux layout (x86_64-linux/<id>.so).
std::vector<test::ZipEntry> plugin_archive_entries(const std::string& id, const std::string& version,
                                                   const std::string& platform);

// A manager bundle of this version at the top, whose executable only exits.
std::vector<test::ZipEntry> app_image_entries(const std::string& version);

// CFBundleShortVersionString of a bundle's Contents/Info.plist (XML or binary).
std::optional<std::string> bundle_short_version(const std::filesystem::path& bundle);

}  // namespace vpm::maker
