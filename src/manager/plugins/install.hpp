#pragma once
// Putting one release of one plug-in in place of what is installed (install, update
// and roll back alike).

#include <expected>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "manager/catalogue/release.hpp"

namespace vpm::plugins {

// Downloads the release's archive into the product's work folder, unpacks it and
// moves "<id>.vst3" and "<id>.component" into the plug-in folders, leaving
// development links alone. Sends "install-progress" while downloading. The notes:
// "VST3 <version>" / "AU <version>", or "<label>: a development link, left alone".
std::expected<std::vector<std::string>, std::string> install_release(commands::Context& context,
                                                                     const std::string& product,
                                                                     const catalogue::Release& release);

}  // namespace vpm::plugins
