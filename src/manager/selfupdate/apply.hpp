#pragma once
// Replacing the running manager with its newer signed release and starting the new copy.

#include "core/result.hpp"
#include "manager/transfer/download.hpp"
#include "platform/platform.hpp"

namespace vpm::selfupdate {

// Finds the newer signed release, puts it in place of the running bundle and starts
// the new copy (about a second later, detached). `progress` follows the download. On
// success this process should end at once: the new copy is on its way.
Result<void> apply_update(platform::Platform& platform, const transfer::Progress& progress);

// Stops a running download of the manager's update (transfer::kCancelled); false when
// none runs (no error).
bool cancel_app_update();

}  // namespace vpm::selfupdate
