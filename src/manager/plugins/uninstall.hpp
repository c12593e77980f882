#pragma once
// Removing one plug-in's two bundles; development links stay.

#include <string>
#include <vector>

#include "core/result.hpp"

namespace vpm::plugins {

// Notes "<label> removed" or "<label>: a development link, left alone", VST3 first,
// each only when something was at the bundle's place.
Result<std::vector<std::string>> uninstall_product(const std::string& product);

}  // namespace vpm::plugins
