#pragma once
// The program's command line: `vessik-plugins-manager <subcommand> …` runs one piece
// of work headless, through the same command table as the window, and ends. It never
// starts GTK and needs no display.

namespace vpm::cli {

// True when the program's arguments are for the command line: any argument but the
// display options that GTK itself reads (--display, --gtk-…, --gdk-…, --class, --name,
// --g-fatal-warnings), which open the window.
bool wants_command_line(int argc, char** argv);

// Runs the words of argv and answers the exit code (cli/exit_codes.hpp).
int run(int argc, char** argv);

}  // namespace vpm::cli
