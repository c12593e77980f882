#pragma once
// The order of release versions, as the manager and the maker's server both compare them.

#include <string_view>

namespace vpm::core {

// True when `candidate` is a later version than `current`. Both are split at every "."
// and "-"; each piece reads as a whole unsigned 64-bit decimal number (one leading "+"
// allowed), and a piece that does not read that way counts 0, as does a missing one.
bool version_newer(std::string_view candidate, std::string_view current);

}  // namespace vpm::core
