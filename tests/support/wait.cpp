/*
 * Waits with poll until a descriptor has something to report or a fixed point in time is reached.
 */
#include "support/wait.hpp"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace vpm::test {

int wait_readable(std::initializer_list<int> fds, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> set;
  for (int fd : fds) set.push_back({fd, POLLIN, 0});
  while (true) {
    // Worked out again on each pass, so interruptions by signals do not extend the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the timeout is 0, which still checks the descriptors once; a negative one
    // would block without limit.
    const int ready = poll(set.data(), set.size(), left.count() < 0 ? 0 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    for (std::size_t i = 0; i < set.size(); ++i) {
      // A hang-up or an error counts as well, so a closed pipe ends the wait.
      if (set[i].revents != 0) return static_cast<int>(i);
    }
  }
}

}  // namespace vpm::test
