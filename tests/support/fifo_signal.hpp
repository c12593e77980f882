#pragma once
// A named pipe that a child process writes a line to when something has happened (a
// relaunched bundle has started, say), so that a test waits for the event itself
// instead of polling for its traces.

#include <chrono>
#include <filesystem>
#include <string>

namespace vpm::test {

class FifoSignal {
 public:
  // Makes the pipe at `path` (which must not exist) and opens its reading end.
  explicit FifoSignal(std::filesystem::path path);
  ~FifoSignal();
  FifoSignal(const FifoSignal&) = delete;
  FifoSignal& operator=(const FifoSignal&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A shell command that raises the signal.
  std::string shell_command() const;
  // Waits until a writer has written to the pipe, at most `limit`; false when none did.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vpm::test
