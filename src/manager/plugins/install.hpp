#pragma once
// Putting one release of one plug-in in place of what is installed (install, update
// and roll back alike).

#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/run_lock.hpp"
#include "manager/transfer/download.hpp"
#include "model/release.hpp"
#include "platform/platform.hpp"

namespace vpm::plugins {

// Downloads the release's archive into the product's work folder, unpacks it and
// moves "<id>.vst3" and "<id>.component" into the plug-in folders, leaving
// development links alone. `progress` follows the download. The notes:
// "VST3 <version>" / "AU <version>", or "<label>: a development link, left alone".
// Until the bundles are being placed, cancel_install(product) stops it with
// transfer::kCancelled, the installed version untouched. The whole run, download
// included, holds the product's lock, taken as `wait` says. When a running program has
// an installed bundle loaded, the notes end with "in use by <program> (pid N): restart
// it afterwards"; with `skip_in_use` the run fails instead with "in use by <program>
// (pid N): left for the next run", before its download.
Result<std::vector<std::string>> install_release(platform::Platform& platform, const std::string& product,
                                                 const model::Release& release,
                                                 const transfer::Progress& progress,
                                                 const core::LockWait& wait, bool skip_in_use = false);

// Stops the running installs of the product; false when none runs (no error).
bool cancel_install(const std::string& product);

}  // namespace vpm::plugins
