#pragma once
// The command line's exit codes, and the one place that chooses them from a failure's
// kind.

#include "core/result.hpp"

namespace vpm::cli {

inline constexpr int kDone = 0;           // everything asked for was done
inline constexpr int kSomeFailed = 1;     // an item failed; the others were still done
inline constexpr int kUsage = 2;          // the arguments (or a file they name) were wrong
inline constexpr int kNotSignedIn = 3;    // the work needs a session
inline constexpr int kUnreachable = 4;    // the server, a proxy or a download host could not be reached
inline constexpr int kBusy = 5;           // another run was working on the same product
inline constexpr int kInterrupted = 130;  // Ctrl+C stopped the work (128 + SIGINT)
// Standard output was closed by its reader before the end; the work itself went on to
// its end and succeeded (128 + SIGPIPE, as a shell tells a program a closed pipe stopped).
inline constexpr int kOutputClosed = 141;

// The exit code of a failure. A cancelled download counts as interrupted only when
// this run was interrupted (`interrupted`); otherwise something else stopped it.
int exit_code_for(const Error& error, bool interrupted = false);

// Of two exit codes, the one that tells more: interrupted, then the kinds that stop
// everything (no session, no server, another run, usage), then an item's failure.
int more_telling(int a, int b);

}  // namespace vpm::cli
