#pragma once
// The bytes of unfinished downloads, kept in the cache so that the next download of
// the same release asks only for the rest. An entry is named by the release's SHA-256
// and holds the bytes received so far and the validator the server gave for them
// (its ETag, else its Last-Modified date), which the next request sends as If-Range.
// A finished download is never kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vpm::transfer {

// At most this many unfinished downloads are kept; the oldest go first.
inline constexpr std::size_t kMaxKeptDownloads = 3;

// <cache folder>/downloads.
std::filesystem::path kept_downloads_folder();

// Whether a header value can be kept and sent back as it is: printable ASCII, no
// line breaks, and short.
bool valid_validator(std::string_view text);

struct KeptBytes {
  std::uint64_t size = 0;
  std::string validator;
};

// Moves the kept bytes of the release with this digest to `destination` (renamed, or
// copied from another volume) and gives their size and validator; nothing when there
// are none, when the entry is damaged, or when it is not shorter than `limit` (0: no
// limit). The entry is gone from the cache afterwards in every case.
std::optional<KeptBytes> take_kept(std::string_view sha256, const std::filesystem::path& destination,
                                   std::uint64_t limit);

// Keeps `file` (the bytes received so far) under the digest with its validator,
// moving it out of the way; the oldest entries beyond the limit are removed. Failures
// only mean that nothing is kept.
void keep_partial(std::string_view sha256, const std::filesystem::path& file, const std::string& validator);

// The digests (lower case) with kept bytes, each with their size: for the window to
// say what a new download of the release would not fetch again.
std::vector<std::pair<std::string, std::uint64_t>> kept_sizes();

// Removes what is kept under the digest.
void forget_kept(std::string_view sha256);

}  // namespace vpm::transfer
