#pragma once
// The catalogue the server publishes, read from the data file. Every release
// gets a real archive, built at start; a release that already names a `url` in
// the data file is published exactly as written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "digest.hpp"

namespace vpm::maker {

struct Catalogue {
  Json products;  // the answer of /v1/products: {"products": [...]}
  Json app;       // the "app" member of the data file, as read
};

std::expected<Json, std::string> read_data_file(const std::filesystem::path& file);

// Builds the archives into `files_dir` and the answer whose addresses start with `base_url`.
std::expected<Catalogue, std::string> build_catalogue(const Json& data, const std::string& base_url,
                                                      const std::filesystem::path& files_dir);

// The release with `url`, `sha256` and `size` placed after `platform`; other members keep their order.
Json with_file(const Json& release, const std::string& url, const FileFacts& facts);

// A name that stays one file name whatever the data file says.
std::string file_name_part(std::string text);

// `created` of a release, or a fixed moment when it has none (stamps archive entries).
std::int64_t archive_time(const Json& release);

}  // namespace vpm::maker
