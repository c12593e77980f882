#pragma once
// Whether a running program has a product's installed bundles loaded, before they are
// replaced or removed under it.

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace vpm::plugins {

// "in use by REAPER (pid 1234)" (programs after a comma) for the product's installed
// bundles; nothing when no program has one loaded.
std::optional<std::string> bundles_in_use(platform::Platform& platform, const std::string& product);

}  // namespace vpm::plugins
