#pragma once
// Commands that only the automation build of the window offers, for the window tests:
// an echo, a burst of events from a worker thread, a failure and a quit.

#include <vector>

#include "commands/table.hpp"

namespace vpm::shell {

inline constexpr const char* kTestFailure = "test_fail always fails";

// test_echo {value: object}  -> the value
// test_emit {count: "<n>"}   -> null, after n "test-event" {i} events, i = 0 .. n-1, in order
// test_fail                  -> fails with kTestFailure
// test_quit {code: "<n>"}    -> ends the application from its worker thread with exit code n
std::vector<commands::CommandSpec> test_commands();

}  // namespace vpm::shell
