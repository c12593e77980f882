#pragma once
// Time limits of the network code. The product always runs with the defaults;
// tests shorten them in process through limits() to reach the time-out paths
// without waiting the full time.

#include <chrono>

namespace vpm::core {

struct Limits {
  std::chrono::milliseconds request{30'000};  // a whole exchange with the maker's server
  std::chrono::milliseconds connect{20'000};  // connecting for a download
  std::chrono::milliseconds stall{60'000};    // a download read or write that makes no progress
};

Limits& limits();

}  // namespace vpm::core
