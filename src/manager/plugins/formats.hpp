#pragma once
// The two plug-in formats, in the order every command handles them.

#include <array>
#include <filesystem>
#include <string>

namespace vpm::plugins {

struct PluginFormat {
  std::string label;      // "VST3" or "AU", as notes name the format
  std::string extension;  // of the bundle "<id>.<extension>"
  std::filesystem::path folder;
  bool audio_unit;
};

// VST3 in the VST3 folder, then AU in the AU folder, the folders read afresh.
std::array<PluginFormat, 2> plugin_formats();

}  // namespace vpm::plugins
