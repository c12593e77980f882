#pragma once
// The application: one window "main" with a web view on the embedded page, the
// bridge to the command table, and the process's exit.

#include <vector>

#include "commands/table.hpp"

namespace vpm::shell {

struct Options {
  // Lets a WebDriver session drive the window (test builds only).
  bool automation = false;
  // Commands offered next to the application's own (test builds only).
  std::vector<commands::CommandSpec> extra_commands;
};

// Opens the window and runs the main loop until the window closes or a command quits
// the application, then ends the process with the exit code. A window or web view
// that cannot be made ends it with a report on stderr and a non-zero code.
[[noreturn]] void run(int argc, char** argv, Options options);

}  // namespace vpm::shell
