#pragma once

#include <string_view>

namespace vpm::core {

// The application's version, as built into this executable ("0.4.10"). It is
// defined outside the core library so that the build can lay out a second bundle
// of another version from the same objects (the self-update's tests and demo).
std::string_view app_version();

}  // namespace vpm::core
