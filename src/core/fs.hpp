#pragma once
// File-system helpers shared by the commands.

#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace vpm::core {

// Creates the folder and every missing parent with permission bits 0777 before the
// process's file-creation mask. The error is the operating-system failure text.
Result<> make_dirs(const std::filesystem::path& folder);

// Removes a folder with everything in it without ever following a symbolic link:
// a link (to anything) is removed itself, a folder is emptied and removed, and a
// path that is neither fails with "Not a directory" and is left alone.
std::error_code remove_tree(const std::filesystem::path& path);

// Reads a whole file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace vpm::core
