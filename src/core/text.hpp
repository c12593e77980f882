#pragma once
// Text helpers: UTF-8 checks, lossy decoding and path display.

#include <filesystem>
#include <string>
#include <string_view>

namespace vpm::core {

bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path written in full, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// White space (ASCII and Unicode) removed at both ends.
std::string trim(std::string_view text);

std::string ascii_lower(std::string_view text);

// The time now in UTC, as "2026-12-17T13:40:00Z".
std::string utc_now_text();

}  // namespace vpm::core
