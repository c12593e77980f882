#pragma once
// The copy used when a bundle cannot be moved by renaming it (another volume).

#include <expected>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace vpm::plugins {

// Copies the folder `from` into `to` (created with its missing parents), entry by
// entry in the order the file system lists them; files go through the platform's
// file copy (a clone where the volume allows it). A symbolic link arrives as a copy
// of the regular file it points to; a link to anything else fails the copy. The
// first failure ends the copy, its text being the description alone; what was
// copied before stays.
std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                           platform::Platform& platform);

}  // namespace vpm::plugins
