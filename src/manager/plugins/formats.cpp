/*
 * Builds the format list from the acting folders, VST3 first; an empty AU folder leaves that
 * format out.
 */
#include "manager/plugins/formats.hpp"

#include "manager/plugins/dirs.hpp"

namespace vpm::plugins {

std::vector<PluginFormat> plugin_formats() {
  auto dirs = acting_dirs();
  std::vector<PluginFormat> formats{{"VST3", "vst3", std::move(dirs.vst3), false}};
  if (!dirs.au.empty()) formats.push_back({"AU", "component", std::move(dirs.au), true});
  return formats;
}

}  // namespace vpm::plugins
