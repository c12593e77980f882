// Release reading and catalogue entry building over arbitrary bytes read as JSON.
// Properties: nothing crashes; a release that reads comes back the same through
// write_release; an entry only holds "macos" releases and `latest` is the first
// of them; the written entry is valid JSON that reads back as the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"
#include "model/product.hpp"
#include "model/release.hpp"

using namespace vpm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = core::parse_json(text);
  if (!value) return 0;

  if (auto release = model::read_release(*value)) {
    auto again = model::read_release(model::write_release(*release));
    if (!again || *again != *release) std::abort();
  }

  // The same bytes as one element of the server's array, and as the whole answer's first element.
  const model::Product product = model::build_product(*value, {});
  if (!product.history.empty()) {
    if (!product.latest || *product.latest != product.history.front()) std::abort();
  } else if (product.latest) {
    std::abort();
  }
  for (const auto& release : product.history) {
    if (release.platform != "macos") std::abort();
  }
  const std::string written = core::dump_compact(model::write_product(product));
  if (!core::valid_utf8(written)) std::abort();
  auto reread = core::parse_json(written);
  if (!reread || core::dump_compact(*reread) != written) std::abort();

  if (value->is_object()) {
    const auto products = value->find("products");
    if (products != value->end() && products->is_array()) {
      for (const auto& entry : *products) (void)model::build_product(entry, {});
    }
  }
  return 0;
}
