#pragma once
// The one tree copy: a plugin bundle when it cannot be moved by renaming it (another
// volume), and the Linux stand-in's app copy.

#include <filesystem>
#include <functional>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vpm::platform {

struct TreeCopyOptions {
  // A symbolic link is made again with the same target text. Without this a link
  // arrives as a copy of the regular file it points to, and a link to anything else
  // fails the copy.
  bool keep_links = false;
  // The copy goes only to a fresh place: `to` must not exist yet, though its parent
  // must, and each folder is made private (0700) so that it can be filled whatever the
  // source's mode; `finish` gives it its own. Without this `to` is created with its
  // missing parents, and folders take the default mode.
  bool fresh = false;
  // Called for every copied object once it is complete (a folder once filled, the top
  // one included): what the file copy does not carry over (folder modes, times, the
  // attributes of folders and links). A failure stops the copy with its text.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> finish;
};

// Copies the folder `from` into `to`, entry by entry in the order the file system lists
// them; files go through the platform's file copy (a clone where the volume allows it).
// The first failure ends the copy, its text being the description alone; what was
// copied before stays.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, Platform& platform,
                       const TreeCopyOptions& options = {});

}  // namespace vpm::platform
