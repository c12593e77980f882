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

// One Product per element of the answer's `products` array, in the server's order, with
// the versions installed in `dirs`, and in `system_vst3` (the folder for every user,
// where a host looks after the user's; empty for none) as `system`. An answer that is
// no object, or whose `products` is missing or no array, gives an empty list.
std::vector<model::Product> list_products(const Json& answer, const plugins::PluginDirs& dirs,
                                          const std::filesystem::path& system_vst3 = {});

// list_products over the folders this process acts on: the user's, with the system
// folder's versions beside them; or the system folder's, when acting on it.
std::vector<model::Product> list_installed_products(const Json& answer);

}  // namespace vpm::catalogue
