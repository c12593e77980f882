#include "manager/plugins/run_lock.hpp"

#include <unistd.h>

#include "manager/transfer/cache_folder.hpp"

namespace vpm::plugins {
namespace {

// Beside the user's cache: always there for the user (a runtime folder is not, over
// SSH or under sudo), and the user's own, so nobody else can take or fake a lock.
std::filesystem::path locks_folder() {
  return transfer::cache_folder() / "locks";
}

}  // namespace

Result<core::RunLock> lock_product(const std::string& product, const core::LockWait& wait) {
  return core::lock_run(locks_folder(), product, wait, [&](pid_t holder) {
    return "another run is working on " + product +
           (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
  });
}

std::optional<pid_t> product_busy_elsewhere(const std::string& product) {
  const auto holder = core::run_holder(locks_folder(), product);
  if (!holder || *holder == getpid()) return std::nullopt;
  return holder;
}

}  // namespace vpm::plugins
