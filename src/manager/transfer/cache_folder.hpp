#pragma once
// The program's own cache: what may be lost without harm but saves work when kept
// (partial downloads, the last catalogue the server sent).

#include <filesystem>

namespace vpm::transfer {

// $XDG_CACHE_HOME/vessik-plugins-manager (XDG_CACHE_HOME only when set to an absolute
// path, else ~/.cache); ~/Library/Caches/vessik-plugins-manager on macOS. Creates nothing.
std::filesystem::path cache_folder();

}  // namespace vpm::transfer
