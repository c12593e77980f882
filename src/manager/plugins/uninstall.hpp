#pragma once
// Removing one plug-in's two bundles; development links stay.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "core/run_lock.hpp"
#include "platform/platform.hpp"

namespace vpm::plugins {

// Notes "<label> removed" or "<label>: a development link, left alone", VST3 first,
// each only when something was at the bundle's place. Under the product's lock, taken
// as `wait` says. A bundle a running program has loaded is removed all the same, with the
// note "in use by <program> (pid N): restart it afterwards"; with `skip_in_use` the run
// fails instead with "in use by <program> (pid N): left for the next run".
Result<std::vector<std::string>> uninstall_product(platform::Platform& platform, const std::string& product,
                                                   const core::LockWait& wait, bool skip_in_use = false);

}  // namespace vpm::plugins
