/*
 * Carries the products answer to JSON and back, and finds one product in it by id. Writing adds
 * the offline and busy members only when they hold something, and reading skips a member that is
 * missing or of another shape. Each product record goes through write_product and read_product.
 */
#include "model/products_answer.hpp"

namespace vpm::model {
// The pointer leads into `products`: it dangles once that vector reallocates or the answer is
// gone. With a repeated id the first record wins.
const Product* ProductsAnswer::find(const std::string& id) const {
  for (const auto& product : products) {
    if (product.id == id) return &product;
  }
  return nullptr;
}

Json write_products_answer(const ProductsAnswer& answer) {
  Json out = Json::object();
  out["email"] = answer.email;
  Json products = Json::array();
  for (const auto& product : answer.products) products.push_back(write_product(product));
  out["products"] = std::move(products);
  if (answer.offline) {
    Json offline = Json::object();
    offline["saved"] = answer.offline->saved;
    offline["reason"] = answer.offline->reason;
    out["offline"] = std::move(offline);
  }
  if (!answer.busy.empty()) {
    Json busy = Json::object();
    // A pid of 0 or less becomes null, which read_products_answer turns back into 0.
    for (const auto& entry : answer.busy)
      busy[entry.product] = entry.pid > 0 ? Json(entry.pid) : Json(nullptr);
    out["busy"] = std::move(busy);
  }
  return out;
}

ProductsAnswer read_products_answer(const Json& value) {
  ProductsAnswer answer;
  if (!value.is_object()) return answer;
  answer.email = core::text_member(value, "email");
  if (const auto products = value.find("products"); products != value.end() && products->is_array()) {
    answer.products.reserve(products->size());
    for (const auto& record : *products) answer.products.push_back(read_product(record));
  }
  if (const auto offline = value.find("offline"); offline != value.end() && offline->is_object()) {
    answer.offline = Offline{core::text_member(*offline, "saved"), core::text_member(*offline, "reason")};
  }
  if (const auto busy = value.find("busy"); busy != value.end() && busy->is_object()) {
    for (const auto& [product, pid] : busy->items())
      answer.busy.push_back({product, pid.is_number_integer() ? pid.get<long>() : 0});
  }
  return answer;
}

}  // namespace vpm::model
