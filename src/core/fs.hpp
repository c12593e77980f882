#pragma once
// File-system helpers shared by the commands.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Writes `text` as the whole new content of `path`, readable and writable by its owner
// only: into a fresh file (0600) beside it, flushed to the disk, which then takes the
// path's place in one rename, the folder flushed after it (core/durable.hpp), so a
// reader sees the old content or the new, never half of either, even after a power
// cut, and a link planted at the path is replaced rather than followed. The parent
// must exist.
Result<> write_private_file(const std::filesystem::path& path, std::string_view text);

// Reads a whole file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes` without following a symbolic link
// at the path and without waiting on a FIFO or a device: anything else fails
// (ELOOP for a link, EINVAL for what is no regular file, EFBIG past the limit), so a
// file planted by someone else can neither hang the reader nor fill its memory.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// Reads an open file as read_regular_file reads its path (a regular file of at most
// `max_bytes`, to its end, with the same failures) into `into`, whose room is kept for
// the next call: a reader of many small files allocates once. The answer is the part
// of `into` that holds the file.
std::expected<std::string_view, std::error_code> read_open_regular_file(int fd, std::size_t max_bytes,
                                                                        std::string& into);

// Swaps what two paths name in one step, so that neither ever stands empty.
// std::errc::operation_not_supported where the system or the file system cannot.
std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes the folders in `folder` that runs of this program left behind when they were
// stopped: `owner` gives the process id an entry's name carries (nothing for other
// names), and only this user's folders whose process no longer runs are removed, never
// the caller's own. Failures are ignored.
void remove_leftovers_of_ended_runs(const std::filesystem::path& folder,
                                    const std::function<std::optional<pid_t>(std::string_view name)>& owner);

}  // namespace vpm::core
