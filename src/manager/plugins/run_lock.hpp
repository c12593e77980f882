#pragma once
// One run per product at a time, whoever runs it (the window, the command line, a
// script): install, update, roll back, reinstall, uninstall and deleting presets hold
// the product's lock from their start (before a download) to their answer.

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/run_lock.hpp"

namespace vpm::plugins {

// The lock of the product, waiting as `wait` says for a run that holds it. Held
// elsewhere past the wait: the kind busy, "another run is working on <product> (pid N)".
Result<core::RunLock> lock_product(const std::string& product, const core::LockWait& wait);

// The process that runs a piece of work on the product now, other than this one (0
// when it cannot tell which); nothing when none does.
std::optional<pid_t> product_busy_elsewhere(const std::string& product);

}  // namespace vpm::plugins
