#pragma once
// Child processes started by absolute path with an argument list.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vpm::core {

struct RunResult {
  bool started = false;  // false when the program could not be started
  int exit_code = -1;    // the exit status, or -1 when it did not exit normally
  std::string output;    // standard output, when captured
};

// Runs the program with the application's standard streams and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args);

// Runs the program capturing its standard output (its error output is thrown away) and waits.
RunResult run_capture(const std::string& program, const std::vector<std::string>& args);

// Starts the program without waiting for it, fully detached from this process
// (its own session, reaped by init). Returns false when it cannot be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace vpm::core
