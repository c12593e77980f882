#include "manager/catalogue/listing.hpp"

namespace vpm::catalogue {

model::Installed installed_versions(const plugins::PluginDirs& dirs, const std::string& id) {
  // The id comes from the server: one that holds a separator would name a bundle
  // outside the plug-in folders (an absolute one would even replace the folder), so
  // such a product simply has nothing installed.
  if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos) return {};
  // No Audio Unit folder: the profile has none, and nothing counts as installed there.
  return {plugins::bundle_version(dirs.vst3 / (id + ".vst3")),
          dirs.au.empty() ? std::nullopt : plugins::bundle_version(dirs.au / (id + ".component"))};
}

std::vector<model::Product> list_products(const Json& answer, const plugins::PluginDirs& dirs,
                                          const std::filesystem::path& system_vst3) {
  std::vector<model::Product> list;
  if (!answer.is_object()) return list;
  const auto entries = answer.find("products");
  if (entries == answer.end() || !entries->is_array()) return list;
  for (const auto& entry : *entries) {
    // The bundles are named after the id as the entry gives it, so read that first.
    auto product = model::build_product(entry, {});
    product.installed = installed_versions(dirs, product.id);
    if (!system_vst3.empty()) product.system = installed_versions({system_vst3, {}}, product.id);
    list.push_back(std::move(product));
  }
  return list;
}

std::vector<model::Product> list_installed_products(const Json& answer) {
  const auto acting = plugins::acting_dirs();
  const auto system = plugins::system_vst3_dir();
  // Acting on the system folder, its versions are the installed ones.
  return list_products(answer, acting, acting.vst3 == system ? std::filesystem::path() : system);
}

}  // namespace vpm::catalogue
