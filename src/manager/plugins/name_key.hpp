#pragma once
// The key by which preference file names are matched to a product: the text in
// full Unicode lower case, with only its letters and digits kept.

#include <string>
#include <string_view>

namespace vpm::plugins {

// Bytes that are not valid UTF-8 count as U+FFFD (and so are dropped). The key is UTF-8.
std::string name_key(std::string_view text);

}  // namespace vpm::plugins
