/*
 * Keeps one process-wide table from names to the flags of running work. A scope adds its flag when
 * built and removes it when destroyed. Cancelling a name sets the flags found under it, which
 * wakes threads paused in wait_for().
 */
#include "manager/transfer/cancel.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace vpm::transfer {
namespace {

struct Registry {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<CancelFlag>> running;
};

Registry& registry() {
  static Registry value;
  return value;
}

}  // namespace

void CancelFlag::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool CancelFlag::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CancelFlag::wait_for(std::chrono::milliseconds pause) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, pause, [&] { return cancelled_; });
}

CancelScope::CancelScope(std::string name) : name_(std::move(name)), flag_(std::make_shared<CancelFlag>()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.running.emplace(name_, flag_);
}

CancelScope::~CancelScope() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto [first, last] = r.running.equal_range(name_);
  for (auto it = first; it != last; ++it) {
    // Scopes may share a name, so the entry is matched by flag; erasing by name would unregister
    // the others too.
    if (it->second == flag_) {
      r.running.erase(it);
      break;
    }
  }
}

bool cancel(const std::string& name) {
  std::vector<std::shared_ptr<CancelFlag>> flags;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [first, last] = r.running.equal_range(name);
    for (auto it = first; it != last; ++it) flags.push_back(it->second);
  }
  // Set after the registry is unlocked; the copied pointers keep a flag alive even if its scope
  // ends meanwhile.
  for (const auto& flag : flags) flag->cancel();
  return !flags.empty();
}

}  // namespace vpm::transfer
