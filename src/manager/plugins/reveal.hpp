#pragma once
// Showing an installed bundle in the file manager.

#include <string>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vpm::plugins {

// Shows the bundle "<product>.vst3" (format "vst3") or "<product>.component" (format
// "au") of its plug-in folder. The bundle is found from the id alone: an id that is no
// file name, an unknown format and a bundle that is not there are refused, as is an
// opener that fails.
Result<void> reveal_bundle(platform::Platform& platform, const std::string& product,
                           const std::string& format);

}  // namespace vpm::plugins
