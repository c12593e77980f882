#pragma once
// The facts a release names about a published file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vpm::maker {

// What a published file is: its digest and length.
struct FileFacts {
  std::string sha256;
  std::uint64_t size = 0;
};

std::expected<FileFacts, std::string> file_facts(const std::filesystem::path& file);

}  // namespace vpm::maker
