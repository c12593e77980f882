#pragma once
// Where the user's plug-ins live and which version of a bundle is installed.

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::plugins {

struct PluginDirs {
  // ZQM_VST3_DIR, else home/Library/Audio/Plug-Ins/VST3 (macOS) or home/.vst3 (Linux).
  std::filesystem::path vst3;
  // ZQM_AU_DIR, else home/Library/Audio/Plug-Ins/Components; empty where the profile
  // has no Audio Units (Linux), whatever ZQM_AU_DIR says.
  std::filesystem::path au;
};

// The user's folders of the active profile, read afresh.
PluginDirs plugin_dirs();

// The folder of VST3 bundles for every user of this computer: ZQM_SYSTEM_VST3_DIR, else
// /usr/local/lib/vst3, where Linux hosts look after the user's ~/.vst3. Empty under the
// macOS profile, which installs for the user only.
std::filesystem::path system_vst3_dir();

// The folders that installs, updates and removals act on: the user's, or the system
// VST3 folder alone when the command line chose it (core::using_system_folders).
PluginDirs acting_dirs();

// The installed version of one bundle: its version text, "dev" for a symbolic link,
// or nothing. Never fails.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);

}  // namespace vpm::plugins
