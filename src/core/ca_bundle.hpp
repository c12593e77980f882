#pragma once
// Root certificates built into the program (PEM), generated at build time; downloads
// verify servers against these alone, never against the system's store.

#include <string_view>

namespace vpm::core {

std::string_view ca_bundle();

}  // namespace vpm::core
