#pragma once
// Stopping a running download from another thread. A piece of work registers itself
// under a name (a product id, or "app" for the manager's own update) for as long as it
// runs; cancel(name) asks every registered piece of that name to stop.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace vpm::transfer {

// The failure text of cancelled work.
inline constexpr const char* kCancelled = "cancelled";

// The failure of work stopped on request.
inline Error cancelled_failure() {
  return {FailureKind::cancelled, kCancelled};
}

class CancelFlag {
 public:
  void cancel();
  bool cancelled() const;
  // Waits up to `pause`; true when cancelled meanwhile (or before).
  bool wait_for(std::chrono::milliseconds pause) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
};

// Registered while it lives; cancel(name) reaches its flag.
class CancelScope {
 public:
  explicit CancelScope(std::string name);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const CancelFlag& flag() const { return *flag_; }

 private:
  std::string name_;
  std::shared_ptr<CancelFlag> flag_;
};

// Cancels the work running under the name; false when none runs (which is no error).
bool cancel(const std::string& name);

}  // namespace vpm::transfer
