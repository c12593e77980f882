/*
 * Decides whether an id can stand as a single path component, and words the refusal when it
 * cannot.
 */
#include "manager/plugins/product_id.hpp"

#include "core/text.hpp"

namespace vpm::plugins {

bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<> check_product_id(const std::string& product) {
  if (is_file_name(product)) return {};
  std::string shown = core::lossy_utf8(product);
  for (auto& c : shown) {
    // A NUL would end the message early wherever it is read as a C string.
    if (c == '\0') c = ' ';
  }
  return fail("not a product id: " + shown);
}

}  // namespace vpm::plugins
