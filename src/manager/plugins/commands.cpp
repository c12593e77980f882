/*
 * Passes each command's arguments to the plug-in functions and turns what they return into a JSON
 * array of strings. Install, uninstall and the deletion of prefs share one converter, which hands
 * an error text on unchanged; the prefs listing has no error branch and converts its paths itself.
 */
#include "manager/commands.hpp"

#include "core/text.hpp"
#include "manager/plugins/install.hpp"
#include "manager/plugins/prefs.hpp"
#include "manager/plugins/uninstall.hpp"

namespace vpm::manager {
namespace {

// Starting from Json::array() makes an empty list answer as [] and not as null.
Outcome texts(const std::expected<std::vector<std::string>, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  Json array = Json::array();
  for (const auto& text : *result) array.push_back(text);
  return array;
}

}  // namespace

Outcome install(Context& context, const std::string& product, const catalogue::Release& release) {
  return texts(plugins::install_release(context, product, release));
}

Outcome uninstall(Context&, const std::string& product) {
  return texts(plugins::uninstall_product(product));
}

Outcome prefs_files(Context&, const std::string& product, const std::string& name) {
  Json array = Json::array();
  for (const auto& path : plugins::prefs_listing(product, name)) array.push_back(core::path_text(path));
  return array;
}

Outcome delete_prefs(Context&, const std::string& product, const std::string& name) {
  return texts(plugins::delete_prefs_files(product, name));
}

}  // namespace vpm::manager
