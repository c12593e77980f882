#pragma once
// Removing one plug-in's two bundles; development links stay.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "core/run_lock.hpp"

namespace vpm::plugins {

// Notes "<label> removed" or "<label>: a development link, left alone", VST3 first,
// each only when something was at the bundle's place. Under the product's lock, taken
// as `wait` says.
Result<std::vector<std::string>> uninstall_product(const std::string& product, const core::LockWait& wait);

}  // namespace vpm::plugins
