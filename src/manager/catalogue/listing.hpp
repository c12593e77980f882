#pragma once
// The page's catalogue: the server's answer merged with the installed versions.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "manager/plugins/dirs.hpp"
#include "model/product.hpp"

namespace vpm::catalogue {

// The versions of the bundles <id>.vst3 and <id>.component in the two folders.
model::Installed installed_versions(const plugins::PluginDirs& dirs, const std::string& id);

// One Product per element of the answer's `products` array, in the server's order. An
// answer that is no object, or whose `products` is missing or no array, gives an
// empty list.
std::vector<model::Product> list_products(const Json& answer, const plugins::PluginDirs& dirs);

}  // namespace vpm::catalogue
