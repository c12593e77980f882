#pragma once
// The program's command line: `vessik-plugins-manager <subcommand> …` runs one piece
// of work headless, through the same command table as the window, and ends. It never
// starts GTK and needs no display.

#include <optional>
#include <string_view>

namespace vpm::cli {

// Exit codes of every subcommand.
inline constexpr int kDone = 0;           // everything asked for was done
inline constexpr int kSomeFailed = 1;     // an item failed; the others were still done
inline constexpr int kUsage = 2;          // the arguments were wrong
inline constexpr int kNotSignedIn = 3;    // the work needs a session
inline constexpr int kUnreachable = 4;    // the server (or its proxy) could not be reached
inline constexpr int kInterrupted = 130;  // Ctrl+C stopped the work (128 + SIGINT)

// True when `word` (argv[1]) names a subcommand or asks for the command line's help, so
// that the window is not opened.
bool is_subcommand(std::string_view word);

// Runs the subcommand named by argv[1] and answers its exit code.
int run(int argc, char** argv);

}  // namespace vpm::cli
