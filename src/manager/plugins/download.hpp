#pragma once
// Fetching a release's file with progress reports, accepted only when its SHA-256 matches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "manager/catalogue/release.hpp"

namespace vpm::plugins {

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

std::expected<void, std::string> download_release(const catalogue::Release& release,
                                                  const std::filesystem::path& destination,
                                                  const Progress& progress);

}  // namespace vpm::plugins
