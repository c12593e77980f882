#include "commands/bodies/bodies.hpp"
#include "manager/account/session.hpp"
#include "manager/catalogue/listing.hpp"
#include "manager/catalogue/offline.hpp"
#include "manager/catalogue/product.hpp"
#include "manager/plugins/dirs.hpp"

namespace vpm::commands::bodies {

// Asks the server every time and reads the bundles every time: the page compares
// the answers of two calls to decide whether to draw its list again. When the server
// cannot be reached, the list it sent last stands in, marked "offline".
Outcome products(Context&) {
  auto session = account::require_session();
  if (!session) return fail(session.error());
  auto fetched = catalogue::fetch_catalogue(*session);
  if (!fetched) return fail(fetched.error());
  Json out = Json::object();
  out["email"] = session->email;
  Json products = Json::array();
  for (const auto& product : catalogue::list_products(fetched->answer, plugins::plugin_dirs()))
    products.push_back(catalogue::write_product(product));
  out["products"] = std::move(products);
  if (fetched->offline) {
    Json offline = Json::object();
    offline["saved"] = fetched->offline->saved;
    offline["reason"] = fetched->offline->reason;
    out["offline"] = std::move(offline);
  }
  return out;
}

}  // namespace vpm::commands::bodies
