#pragma once
// A product id becomes part of file names (bundles, the work folder, preference
// entries), so only an id that is one plain file name is used.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vpm::plugins {

// Not empty, not "." or "..", and without "/" or a NUL byte.
bool is_file_name(std::string_view name);

// The refusal of an id that is no file name: "not a product id: <id>".
Result<> check_product_id(const std::string& product);

}  // namespace vpm::plugins
