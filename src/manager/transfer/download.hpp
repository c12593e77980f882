#pragma once
// Fetching a release's file with progress reports, accepted only when its SHA-256 matches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "manager/catalogue/release.hpp"

namespace vpm::transfer {

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `progress` is called on the calling thread as the body arrives.
Result<void> download_release(const catalogue::Release& release, const std::filesystem::path& destination,
                              const Progress& progress);

}  // namespace vpm::transfer
