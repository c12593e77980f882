#pragma once
// tools/invoke in a child process that the test watches while it runs: its events as
// they arrive, a SIGKILL at a moment of the test's choosing, and its peak memory, for
// the tests of crashes, concurrent runs and bounded input. The environment follows the
// rules of invoke() (support/invoke.hpp).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "support/invoke.hpp"

namespace vpm::test {

// Limits the child runs under.
struct ChildLimits {
  std::uint64_t address_space = 0;  // RLIMIT_AS in bytes; 0: none
};

class InvokeChild {
 public:
  InvokeChild(const std::string& command, const Json& args, const EnvMap& env, ChildLimits limits = {});
  // A child still running is killed and reaped.
  ~InvokeChild();
  InvokeChild(const InvokeChild&) = delete;
  InvokeChild& operator=(const InvokeChild&) = delete;

  pid_t pid() const { return pid_; }

  // Reads the child's stderr until a line holding `needle` has arrived (true), `limit` has
  // passed or the child has closed stderr (false). With an empty needle it only waits out
  // the limit, reading what comes meanwhile.
  bool wait_for_output(std::string_view needle, std::chrono::microseconds limit);

  struct Ended {
    InvokeResult result;          // status 128 + 9 for a killed child
    long peak_rss_kib = 0;        // the child's largest resident set
    bool killed_running = false;  // kill() found the child still running
    bool timed_out = false;       // wait() ran out of time and killed the child
  };
  // SIGKILL (unless it has ended by itself already) and reaped.
  Ended kill();
  // Waits for the child to end by itself; past `limit` it is killed (timed_out).
  Ended wait(std::chrono::milliseconds limit = std::chrono::hours(1));

 private:
  Ended reap(bool killed_running);
  void read_available(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vpm::test
