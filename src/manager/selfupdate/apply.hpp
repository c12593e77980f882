#pragma once
// Replacing the running manager with its newer signed release and starting the new copy.

#include "commands/context.hpp"
#include "commands/table.hpp"

namespace vpm::selfupdate {

// The body of `self_update`. On success it relaunches the bundle and asks the context
// to quit; it answers null only when quitting returns (a test's context).
commands::Outcome apply_update(commands::Context& context);

}  // namespace vpm::selfupdate
