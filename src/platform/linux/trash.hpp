#pragma once
// The desktop's Trash as freedesktop.org describes it: the home trash for entries on
// the home trash's file system, else the trash at the top of the entry's volume.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vpm::platform {

// Moves the entry (a folder whole, a link itself) into a trash: first its
// info/<name>.trashinfo is created (a name taken there or in files/ gets ".2", ".3",
// ...), then the entry is renamed to files/<name>. Nothing is left behind on failure.
std::error_code move_to_trash(const std::filesystem::path& entry);

// A path written as a URL path: unreserved characters and "/" kept, every other byte
// as %XX.
std::string trash_info_path(std::string_view path);

}  // namespace vpm::platform
