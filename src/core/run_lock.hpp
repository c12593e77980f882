#pragma once
// One run at a time per name, across processes: a lock on a small file per name, held
// from the start of a run to its answer and gone with the process that holds it (a
// killed run never leaves it held). Open-file-description locks: two runs of one
// process exclude each other like two processes, and who holds a lock can be asked
// without taking it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace vpm::core {

// A held lock; released when it goes.
class RunLock {
 public:
  RunLock() = default;
  explicit RunLock(Fd fd) : fd_(std::move(fd)) {}
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  Fd fd_;
};

struct LockWait {
  std::chrono::milliseconds limit{0};         // how long to wait for another holder
  std::function<void(pid_t holder)> waiting;  // told once, when the wait begins
  std::function<bool()> stop;                 // asked while waiting: true gives up
};

// Takes the lock `folder`/<name>.lock (the folder is made when missing). Held by
// another run: waits up to `wait.limit`, then fails with the kind busy and
// `busy_text(holder)` (holder 0 when unknown); stopped by `wait.stop`: the kind
// cancelled. Other failures are the operating system's text.
Result<RunLock> lock_run(const std::filesystem::path& folder, const std::string& name, const LockWait& wait,
                         const std::function<std::string(pid_t holder)>& busy_text);

// The process that holds the lock now (0 when it cannot tell which), or nothing when
// it is free. Never takes it.
std::optional<pid_t> run_holder(const std::filesystem::path& folder, const std::string& name);

}  // namespace vpm::core
