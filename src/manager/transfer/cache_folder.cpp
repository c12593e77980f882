#include "manager/transfer/cache_folder.hpp"

#include "core/env.hpp"

namespace vpm::transfer {

std::filesystem::path cache_folder() {
#ifdef __APPLE__
  return core::home_dir() / "Library/Caches/vessik-plugins-manager";
#else
  // The base directory specification: a relative value is invalid and ignored.
  if (auto base = core::env("XDG_CACHE_HOME"); base && base->front() == '/') {
    return std::filesystem::path(*base) / "vessik-plugins-manager";
  }
  return core::home_dir() / ".cache/vessik-plugins-manager";
#endif
}

}  // namespace vpm::transfer
