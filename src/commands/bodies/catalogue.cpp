#include "commands/bodies/bodies.hpp"
#include "manager/account/account.hpp"
#include "manager/account/session.hpp"
#include "manager/catalogue/listing.hpp"
#include "manager/catalogue/product.hpp"
#include "manager/plugins/dirs.hpp"

namespace vpm::commands::bodies {

// Asks the server every time and reads the bundles every time: the page compares
// the answers of two calls to decide whether to draw its list again.
Outcome products(Context&) {
  auto session = account::require_session();
  if (!session) return fail(session.error());
  auto answer = account::request("GET", "/v1/products", session->token);
  if (!answer) return fail(answer.error());
  Json out = Json::object();
  out["email"] = session->email;
  Json products = Json::array();
  for (const auto& product : catalogue::list_products(*answer, plugins::plugin_dirs()))
    products.push_back(catalogue::write_product(product));
  out["products"] = std::move(products);
  return out;
}

}  // namespace vpm::commands::bodies
