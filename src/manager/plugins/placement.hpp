#pragma once
// Bundles put in place and taken away so that a plug-in host never finds a half bundle
// under a plug-in's name, whatever stops the work (a failure, a kill, a power cut):
// the name holds the old bundle or the new one, whole; what is half there carries a
// hidden name for the next run to remove.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace vpm::plugins {

// ".<bundle name>.<process id>.<purpose>" beside the bundle: a name that no plug-in host
// and no version lookup takes for the bundle, used while a bundle is half there.
std::filesystem::path hidden_sibling(const std::filesystem::path& bundle, std::string_view purpose);

// Deletes every hidden sibling of the bundle that this process or an ended one left
// behind. Only under the product's lock (run_lock.hpp). Failures are ignored.
void remove_stale_siblings(const std::filesystem::path& bundle);

// Puts the whole new bundle `incoming` (a hidden sibling of `destination`) under the
// bundle's name, flushed to the disk first. An installed bundle is exchanged with it in
// one step where the file system can (elsewhere it goes aside first, and comes back
// when the new one cannot go in), then removed; a failure to remove the old copy only
// leaves a hidden leftover. On failure `incoming` is gone and the name holds what it
// held. Errors: "cannot install|replace <path>: <reason>".
Result<void> place_bundle(const std::filesystem::path& incoming, const std::filesystem::path& destination,
                          bool replacing);

// Removes an installed bundle, a folder (anything else fails with "Not a directory" and
// is left alone): it is renamed to a hidden sibling first, so the plug-in is gone from
// its name at once, and deleted there. What a failed deletion could not remove stays
// under the hidden name for the next run.
std::error_code remove_bundle(const std::filesystem::path& bundle);

}  // namespace vpm::plugins
