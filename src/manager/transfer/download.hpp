#pragma once
// Fetching a release's file with progress reports, accepted only when its SHA-256 matches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "manager/transfer/cancel.hpp"
#include "model/release.hpp"

namespace vpm::transfer {

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `progress` is called on the calling thread as the body arrives. Transient failures
// (connecting, time-outs, a cut read, 502/503/504) are tried again a few times with
// growing pauses (core::limits()), continuing where the bytes stopped when the server
// serves ranges; the failure text is the last try's. The bytes of a download that
// fails or is cancelled stay in the cache (kept_download.hpp) for the next download of
// the same release. `cancel` stops the download within a second with kCancelled.
Result<void> download_release(const model::Release& release, const std::filesystem::path& destination,
                              const Progress& progress, const CancelFlag* cancel = nullptr);

}  // namespace vpm::transfer
