#include "manager/plugins/product_id.hpp"

#include "core/text.hpp"

namespace vpm::plugins {

bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> check_product_id(const std::string& product) {
  if (is_file_name(product)) return {};
  std::string shown = core::lossy_utf8(product);
  for (auto& c : shown) {
    if (c == '\0') c = ' ';
  }
  return std::unexpected("not a product id: " + shown);
}

}  // namespace vpm::plugins
