#pragma once
// Installing one release of a product, shared by install, update and apply.

#include <string>

#include "cli/runner.hpp"
#include "model/product.hpp"
#include "model/release.hpp"

namespace vpm::cli {

// Installs the release; the news tells `what` (by default the notes of the command).
// A failure is counted in the tally.
void install_one(Runner& runner, Tally& tally, const model::Product& product, const model::Release& release,
                 const std::string& what = "");

// The texts of a JSON array, ", " between them.
std::string joined(const Json& texts);

}  // namespace vpm::cli
