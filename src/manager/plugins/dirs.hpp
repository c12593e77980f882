#pragma once
// Where the user's plug-ins live and which version of a bundle is installed.

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::plugins {

struct PluginDirs {
  std::filesystem::path vst3;  // ZQM_VST3_DIR, else home/Library/Audio/Plug-Ins/VST3
  std::filesystem::path au;    // ZQM_AU_DIR, else home/Library/Audio/Plug-Ins/Components
};

PluginDirs plugin_dirs();

// The installed version of one bundle: its version text, "dev" for a symbolic link,
// or nothing. Never fails.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);

}  // namespace vpm::plugins
