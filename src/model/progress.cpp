/*
 * Writes download progress as a JSON payload and reads it back, refusing a payload without usable
 * counts.
 */
#include "model/progress.hpp"

namespace vpm::model {

Json write_progress(const Progress& progress) {
  Json payload = Json::object();
  if (!progress.product.empty()) payload["product"] = progress.product;
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  return payload;
}

std::optional<Progress> read_progress(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto done = payload.find("done");
  const auto total = payload.find("total");
  Progress progress;
  // The end checks must come first, since json_u64 is handed what the iterators point at.
  if (done == payload.end() || total == payload.end() || !core::json_u64(*done, progress.done) ||
      !core::json_u64(*total, progress.total))
    return std::nullopt;
  // A product of another type is ignored, leaving the name empty as for the manager's own update.
  if (const auto product = payload.find("product"); product != payload.end() && product->is_string())
    progress.product = product->get<std::string>();
  return progress;
}

}  // namespace vpm::model
