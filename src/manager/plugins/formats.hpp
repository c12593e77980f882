#pragma once
// The plug-in formats of the active profile, in the order every command handles them.

#include <filesystem>
#include <string>
#include <vector>

namespace vpm::plugins {

struct PluginFormat {
  std::string label;      // "VST3" or "AU", as notes name the format
  std::string extension;  // of the bundle "<id>.<extension>"
  std::filesystem::path folder;
  bool audio_unit;
};

// VST3 in the VST3 folder, then AU in the AU folder where the profile has Audio Units,
// the folders read afresh: those that installs, updates and removals act on
// (acting_dirs in dirs.hpp).
std::vector<PluginFormat> plugin_formats();

}  // namespace vpm::plugins
