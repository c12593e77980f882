/*
 * Starts programs with posix_spawn and reports how they ended. Two of the functions wait for their
 * child and return its exit code, one of them after draining its output through a pipe. The
 * detached start instead forks a short-lived middle process, which reports over a pipe whether the
 * spawn worked.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.hpp"

extern char** environ;

namespace vpm::core {
namespace {

// The array borrows the strings' own buffers, so program and args must outlive its use. The
// closing null pointer marks the end of the list.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1, as a failed wait does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
  RunResult result;
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return result;
  result.started = true;
  result.exit_code = wait_for(pid);
  return result;
}

RunResult run_capture(const std::string& program, const std::vector<std::string>& args) {
  RunResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 stays open across exec, while both original pipe ends close there
  // through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds the only write end now, so the read below ends when it does.
  write_end.reset();
  if (rc != 0) return result;
  result.started = true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  read_end.reset();
  // Waiting comes after the output is drained: a child that fills the pipe would block on its
  // write and never exit.
  result.exit_code = wait_for(pid);
  return result;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // A double fork: the middle child starts a new session and the program, then ends at
  // once, so the program is reparented to init and never becomes this process's zombie.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  Fd read_end(status_pipe[0]);
  Fd write_end(status_pipe[1]);
  auto argv = argv_of(program, args);
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    read_end.reset();
    // A freshly forked child is not a process group leader, which setsid requires; the program
    // spawned below inherits the new session.
    setsid();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    const char ok = rc == 0 ? 1 : 0;
    (void)!write(write_end.get(), &ok, 1);
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // With this copy open, the read below would never see the end of the pipe if the middle child
  // died without reporting.
  write_end.reset();
  char ok = 0;
  ssize_t n = 0;
  do {
    n = read(read_end.get(), &ok, 1);
  } while (n < 0 && errno == EINTR);
  read_end.reset();
  wait_for(middle);
  // No byte at all, n == 0, means the middle child ended before it could report, and counts as a
  // failed start.
  return n == 1 && ok == 1;
}

}  // namespace vpm::core
