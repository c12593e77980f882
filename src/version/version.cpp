/*
 * Returns the version text the build defines as VPM_VERSION_TEXT.
 */
#include "core/version.hpp"

#ifndef VPM_VERSION_TEXT
#error "VPM_VERSION_TEXT must name the version"
#endif

namespace vpm::core {

std::string_view app_version() {
  return VPM_VERSION_TEXT;
}

}  // namespace vpm::core
