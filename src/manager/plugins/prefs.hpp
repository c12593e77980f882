#pragma once
// A product's presets and preference files under the maker's support and preset
// folders, listed and moved to the Trash.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/run_lock.hpp"
#include "platform/platform.hpp"

namespace vpm::plugins {

// Component by component from the root, each pair of components compared by bytes.
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b);

// What belongs to the product now, in path order: the "JSFX" entries whose key holds
// the key of `product` or of `name`, then the entries "<id>", "<id>.prefs" of the
// support folder and "<id>" of the preset folder that exist.
std::vector<std::filesystem::path> prefs_listing(const std::string& product, const std::string& name);

// Moves what the listing finds now to the Trash (a folder whole, a link itself),
// stopping at the first failure with "cannot delete <path>: <error>". The paths moved,
// as shown. Under the product's lock, taken as `wait` says.
Result<std::vector<std::string>> delete_prefs_files(platform::Platform& platform, const std::string& product,
                                                    const std::string& name, const core::LockWait& wait);

}  // namespace vpm::plugins
