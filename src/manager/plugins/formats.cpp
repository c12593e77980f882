#include "manager/plugins/formats.hpp"

#include "manager/plugins/dirs.hpp"

namespace vpm::plugins {

std::array<PluginFormat, 2> plugin_formats() {
  auto dirs = plugin_dirs();
  return {{{"VST3", "vst3", std::move(dirs.vst3), false}, {"AU", "component", std::move(dirs.au), true}}};
}

}  // namespace vpm::plugins
