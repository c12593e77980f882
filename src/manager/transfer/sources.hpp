#pragma once
// Where a release's file comes from, for a room of machines that should not each fetch
// every byte from the maker's server: a download folder that already holds it, then a
// mirror, then the release's own address. The SHA-256 decides in every case: a file
// that does not match is never taken.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "manager/transfer/cancel.hpp"
#include "manager/transfer/download.hpp"
#include "model/release.hpp"

namespace vpm::transfer {

// The download folder: ZQM_DOWNLOAD_FOLDER (the command line's --from, the setting
// "download_folder").
std::optional<std::filesystem::path> download_folder();

// The file a download folder keeps a release's archive in: "<sha256>.zip".
std::filesystem::path folder_file(const std::filesystem::path& folder, const model::Release& release);

// The address of the release's file on the mirror (ZQM_MIRROR, the setting "mirror"):
// the original address's path and query under the mirror's base; nothing without one
// or for an address that has no path.
std::optional<std::string> mirrored_url(const std::string& url);

// Puts the release's file at `destination`: copied from the download folder when it
// holds a file of the release's SHA-256 there, else downloaded from the mirror, and when
// that fails (not when cancelled) from the release's own address, as download_release
// does.
Result<void> fetch_release(const model::Release& release, const std::filesystem::path& destination,
                           const Progress& progress, const CancelFlag* cancel = nullptr);

// Fetches the release's file into `folder` as folder_file() names it (once: a file
// that is there and matches stays) and records it in the folder's "index.json"
// {"format": 1, "files": [{"file", "product", "version", "platform", "sha256", "size"}]}.
// Answers whether the file was fetched now.
Result<bool> store_in_folder(const model::Release& release, const std::string& product,
                             const std::filesystem::path& folder, const Progress& progress,
                             const CancelFlag* cancel = nullptr);

}  // namespace vpm::transfer
