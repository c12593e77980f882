// Vessik Plugins Manager: the window on the embedded page and its command table.

#include <unistd.h>

#include <cstdio>

#include "cli/cli.hpp"
#include "commands/table.hpp"
#include "core/settings.hpp"
#include "shell/application.hpp"

#ifdef VPM_SHELL_AUTOMATION
#include "shell/test_commands.hpp"
#endif

int main(int argc, char** argv) {
  const bool command_line = vpm::cli::wants_command_line(argc, argv);
  // The settings files first, for the command line and the window alike: a bad one
  // stops everything, with its file, line and key.
  if (auto applied = vpm::core::apply_settings(); !applied) {
    std::fprintf(stderr, "vessik-plugins-manager: %s\n", applied.error().text.c_str());
    _exit(command_line ? 2 : 1);
  }
  // Words for the command line run headless and end here: no GTK, no display.
  if (command_line) {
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
