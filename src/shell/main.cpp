// Vessik Plugins Manager: the window on the embedded page and its command table.

#include "commands/table.hpp"
#include "shell/application.hpp"

#ifdef VPM_SHELL_AUTOMATION
#include "shell/test_commands.hpp"
#endif

int main(int argc, char** argv) {
  vpm::commands::application_starting();
  vpm::shell::Options options;
#ifdef VPM_SHELL_AUTOMATION
  options.automation = true;
  options.extra_commands = vpm::shell::test_commands();
#endif
  vpm::shell::run(argc, argv, std::move(options));
}
