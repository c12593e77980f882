#pragma once
// Removing one plug-in's two bundles; development links stay.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace vpm::plugins {

// Notes "<label> removed" or "<label>: a development link, left alone", VST3 first,
// each only when something was at the bundle's place.
Result<std::vector<std::string>> uninstall_product(const std::string& product);

// ".<bundle name>.<process id>.<purpose>" beside the bundle: a name that no plug-in host
// and no version lookup takes for the bundle, used while a bundle is half there.
std::filesystem::path hidden_sibling(const std::filesystem::path& bundle, std::string_view purpose);

// Removes an installed bundle, a folder (anything else fails with "Not a directory" and
// is left alone): it is renamed aside to a hidden sibling first and deleted there, so
// that a stop midway never leaves a half-deleted bundle under its name. What a failed
// deletion could not remove goes back under the bundle's name, where the error text
// that names it points the user.
std::error_code remove_bundle(const std::filesystem::path& bundle);

// Deletes the hidden siblings of the bundle that runs of this program which no longer
// live left behind when they were stopped midway. Failures are ignored.
void remove_stale_siblings(const std::filesystem::path& bundle);

}  // namespace vpm::plugins
