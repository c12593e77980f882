#pragma once
// Showing an installed bundle in the file manager, and where the bundles are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "model/places.hpp"
#include "platform/platform.hpp"

namespace vpm::plugins {

// Shows the bundle "<product>.vst3" (format "vst3") or "<product>.component" (format
// "au") of its plug-in folder. The bundle is found from the id alone: an id that is no
// file name, an unknown format and a bundle that is not there are refused, as is an
// opener that fails.
Result<void> reveal_bundle(platform::Platform& platform, const std::string& product,
                           const std::string& format);

// Where (the plug-in folder, nothing where the bundle is not there) "<product>.vst3" and
// "<product>.component" are, found like reveal_bundle finds them, with their size on disk: the blocks of
// every entry of the tree, links counted as themselves and never followed. What cannot be read is left out of
// the size, never refused; only an id that is no file name is.
Result<model::BundlePlaces> bundle_places(const std::string& product);

}  // namespace vpm::plugins
