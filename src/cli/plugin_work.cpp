#include "cli/plugin_work.hpp"

namespace vpm::cli {

std::string joined(const Json& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    if (text.is_string()) out += text.get<std::string>();
  }
  return out;
}

void install_one(Runner& runner, Tally& tally, const model::Product& product, const model::Release& release,
                 const std::string& what) {
  runner.report().label(product.id, product.name);
  runner.running(product.id);
  auto notes =
      runner.call("install", Json{{"product", product.id}, {"release", model::write_release(release)}});
  runner.running("");
  if (!notes) {
    item_failed(runner, tally, product.id, product.name, notes.error());
    return;
  }
  Json record = Json::object();
  record["product"] = product.id;
  record["version"] = release.version;
  record["notes"] = *notes;
  runner.report().news(product.name + ": " + (what.empty() ? joined(*notes) : what), record);
  tally.done.push_back(product.id);
}

}  // namespace vpm::cli
