#pragma once
// Waiting on descriptors with a deadline, for the helpers that start servers in child
// processes.

#include <chrono>
#include <initializer_list>

namespace vpm::test {

// Waits until one of the descriptors is readable or the deadline passes; the index of
// the first readable one, or -1.
int wait_readable(std::initializer_list<int> fds, std::chrono::steady_clock::time_point deadline);

}  // namespace vpm::test
