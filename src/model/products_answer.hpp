#pragma once
// The answer of the products command: the signed-in address, the catalogue merged with
// what is installed, and, when the server could not be reached, when the list shown
// was kept and why the server was not reached.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "model/product.hpp"

namespace vpm::model {

struct Offline {
  std::string saved;   // UTC, "2026-03-02T10:00:00Z"
  std::string reason;  // the failure that kept the server from answering
};

// A product another run (another window, the command line, a script) is working on,
// and that run's process id (0 when unknown).
struct BusyElsewhere {
  std::string product;
  long pid = 0;
};

struct ProductsAnswer {
  std::string email;
  std::vector<Product> products;
  std::optional<Offline> offline;
  std::vector<BusyElsewhere> busy;

  // The product with this id, or nothing.
  const Product* find(const std::string& id) const;
};

// {email, products: [...], offline?: {saved, reason}, busy?: {<product id>: pid | null}}
Json write_products_answer(const ProductsAnswer& answer);

// The answer as written above; members of the wrong type take their defaults.
ProductsAnswer read_products_answer(const Json& value);

}  // namespace vpm::model
