#pragma once
// Changes that survive a power cut: a file or a tree is flushed to its disk before the
// rename that makes it visible, and the folder after that rename, so that after a crash
// the name holds the old content or the new, never an empty or half-written file.
// A success answered after these calls means the change is on the disk.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace vpm::core {

// Flushes an open file's data and size to the disk (F_FULLFSYNC on macOS, whose fsync
// stops at the drive's cache).
std::error_code sync_file(int fd);

// Flushes a folder's entries: what was renamed, made or removed in it.
std::error_code sync_folder(const std::filesystem::path& folder);

// Flushes every file and folder of a tree (links are not followed); a large tree's file
// system is flushed once instead.
std::error_code sync_tree(const std::filesystem::path& root);

// Writes `text` as the whole new content of `path` durably: a fresh file beside it with
// the permission bits `mode` (before the file-creation mask), flushed, renamed over the
// path (a link planted there is replaced, never followed), and the folder flushed. The
// parent must exist. The error is the operating-system failure text.
Result<> write_durable_file(const std::filesystem::path& path, std::string_view text, unsigned mode);

}  // namespace vpm::core
