// Vessik Plugins Manager: the window on the embedded page and its command table.

#include <unistd.h>

#include <cstdio>

#include "cli/cli.hpp"
#include "commands/table.hpp"
#include "shell/application.hpp"

#ifdef VPM_SHELL_AUTOMATION
#include "shell/test_commands.hpp"
#endif

int main(int argc, char** argv) {
  // Words for the command line run headless and end here: no GTK, no display.
  if (vpm::cli::wants_command_line(argc, argv)) {
    const int code = vpm::cli::run(argc, argv);
    std::fflush(nullptr);
    // Without static destructors: a command may have left a detached thread behind.
    _exit(code);
  }
  vpm::commands::application_starting();
  vpm::shell::Options options;
#ifdef VPM_SHELL_AUTOMATION
  options.automation = true;
  options.extra_commands = vpm::shell::test_commands();
#endif
  vpm::shell::run(argc, argv, std::move(options));
}
