#pragma once
// The events a running download sends: "install-progress" {product, done, total} for a
// plug-in and "app-update-progress" {done, total} for the manager's own update, byte
// counts both.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vpm::model {

inline constexpr const char* kInstallProgress = "install-progress";
inline constexpr const char* kAppUpdateProgress = "app-update-progress";

struct Progress {
  std::string product;  // empty for the manager's own update
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The payload of install-progress, or of app-update-progress when product is empty.
Json write_progress(const Progress& progress);

// A payload of either event; nothing when done or total is missing or no count.
std::optional<Progress> read_progress(const Json& payload);

}  // namespace vpm::model
