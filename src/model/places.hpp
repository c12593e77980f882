#pragma once
// The answer of bundle_places: for each format, the folder that holds the product's
// bundle and the bundle's size on disk, or nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vpm::model {

struct BundlePlace {
  std::string folder;  // lossy UTF-8, in full
  std::uint64_t size = 0;
};

struct BundlePlaces {
  std::optional<BundlePlace> vst3;
  std::optional<BundlePlace> au;
};

// {vst3: {folder, size} | null, au: {folder, size} | null}
Json write_places(const BundlePlaces& places);

BundlePlaces read_places(const Json& value);

}  // namespace vpm::model
