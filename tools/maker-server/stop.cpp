/*
 * Holds one process-wide flag, guarded by a mutex, that is set and never cleared: a wait begun
 * after the request returns at once, and the predicate absorbs spurious wake-ups.
 */
#include "stop.hpp"

#include <condition_variable>
#include <mutex>

namespace vpm::maker {
namespace {

std::mutex stop_mutex;
std::condition_variable stop_changed;
bool stopping = false;

}  // namespace

void request_stop() {
  {
    const std::lock_guard lock(stop_mutex);
    stopping = true;
  }
  stop_changed.notify_all();
}

bool stop_requested() {
  const std::lock_guard lock(stop_mutex);
  return stopping;
}

bool wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stop_mutex);
  return stop_changed.wait_for(lock, timeout, [] { return stopping; });
}

}  // namespace vpm::maker
