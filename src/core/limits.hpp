#pragma once
// Time limits of the network code. The product runs with the defaults; tests shorten
// them in process through limits() to reach the time-out paths without waiting the
// full time. The pause before a retry is also a setting, ZQM_RETRY_PAUSE_MS, read when
// the limits are first used, so that child processes of tests and demos can shorten it.

#include <chrono>

namespace vpm::core {

struct Limits {
  std::chrono::milliseconds request{30'000};  // a whole exchange with the maker's server
  std::chrono::milliseconds connect{20'000};  // connecting for a download
  std::chrono::milliseconds stall{60'000};    // a download read or write that makes no progress
  // Transient failures are tried again: `attempts` tries in all, the pause before the
  // n-th retry being retry_pause * 2^(n-1) (1, 2, 4 seconds by default).
  int attempts = 4;
  std::chrono::milliseconds retry_pause{1'000};
};

Limits& limits();

}  // namespace vpm::core
