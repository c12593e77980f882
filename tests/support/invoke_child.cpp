/*
 * Starts the harness and leaves it running while its stdout and stderr collect in two buffers,
 * which grow whenever read_available is called. Waiting for a needle, waiting for the end and
 * reaping all go through that one reader, so what arrived during an earlier call is kept for the
 * result. Looking at the child's state does not reap it; reap does, and sets pid_ to -1, after
 * which the object has no child.
 */
#include "support/invoke_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vpm::test {

InvokeChild::InvokeChild(const std::string& command, const Json& args, const EnvMap& env,
                         ChildLimits limits) {
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = VPM_INVOKE_PATH;
  std::string command_copy = command;
  std::string args_text = core::dump_compact(args);
  std::vector<char*> argv = {program.data(), command_copy.data(), args_text.data(), nullptr};

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // A throwing constructor runs no destructor, so the first pipe is closed by hand.
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe");
  }
  start_ = std::chrono::steady_clock::now();
  if (limits.address_space == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Failure is mapped to fork's -1, so that one check below serves both ways of starting.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  } else {
    // A limit needs fork: everything the child uses is prepared here, and between fork
    // and exec it makes only calls that are safe in the child of a process with threads.
    const rlimit address_space{limits.address_space, limits.address_space};
    pid_ = fork();
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_RDONLY);
      // dup2 leaves close-on-exec off the copies, and the address limit survives exec. A failure
      // here shows only as exit status 127, not as an exception from the constructor.
      if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
          dup2(err_pipe[1], STDERR_FILENO) < 0 || setrlimit(RLIMIT_AS, &address_space) != 0)
        _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pid_ < 0) {
    close(out_fd_);
    close(err_fd_);
    throw std::runtime_error("cannot start " + program);
  }
  // Without blocking, the inner loop of read_available ends when a pipe is empty; the child's own
  // writing ends stay blocking.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

InvokeChild::~InvokeChild() {
  if (pid_ > 0) kill();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void InvokeChild::read_available(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // A closed pipe is -1, which poll ignores; with both closed this is a plain sleep of timeout_ms.
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_fd_ : err_fd_;
    if (fd < 0 || fds[i].revents == 0) continue;
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {  // every writer has gone
        close(fd);
        fd = -1;
      }
      // Also reached with n < 0, as for a pipe that is empty for now: it stays open for the next
      // call.
      break;
    }
  }
}

bool InvokeChild::wait_for_output(std::string_view needle, std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // err_ keeps everything since the start, so a needle that came before this call matches at
    // once.
    if (!needle.empty() && err_.find(needle) != std::string::npos) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // poll counts in milliseconds: the last part of a wait is slept exactly.
    if (left < std::chrono::milliseconds(2)) {
      usleep(static_cast<useconds_t>(left.count()));
      continue;
    }
    // The division rounds down, so poll is not asked to outlast the limit: 5500 microseconds left
    // gives 5 ms, and the rest is slept above.
    read_available(static_cast<int>(left.count() / 1000));
    // A child that has ended and closed its stderr sends nothing more.
    siginfo_t info{};
    // WNOWAIT leaves the ended child for reap to collect; with WNOHANG, si_pid stays 0 while it
    // runs.
    if (needle.empty() || waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
      continue;
    read_available(0);
    return err_.find(needle) != std::string::npos;
  }
}

// Must come before the child is reaped. Whether it was running is asked before the signal, as the
// signal itself would end it; a child that has ended but is not yet reaped keeps its pid, so the
// signal cannot reach another process.
InvokeChild::Ended InvokeChild::kill() {
  siginfo_t info{};
  const bool running =
      waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  ::kill(pid_, SIGKILL);
  return reap(running);
}

InvokeChild::Ended InvokeChild::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (std::chrono::steady_clock::now() > deadline) {
      auto ended = kill();
      ended.timed_out = true;
      return ended;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0 || info.si_pid != 0)
      break;
    // The pipes are read meanwhile so that a child with much to say never blocks on them.
    read_available(20);
  }
  return reap(false);
}

InvokeChild::Ended InvokeChild::reap(bool killed_running) {
  Ended ended;
  ended.killed_running = killed_running;
  int status = 0;
  rusage usage{};
  // wait4 gives the child's resource use, the source of peak_rss_kib, along with its status.
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // What the child wrote before it ended is in the pipes; a program it started and left
  // running (the relaunch) may hold them open, so nothing waits for their end.
  read_available(0);
  ended.result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  ended.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.peak_rss_kib = usage.ru_maxrss;
  if (auto parsed = core::parse_json(out_)) ended.result.out = std::move(*parsed);
  ended.result.err = err_;
  std::istringstream lines(err_);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"event\"")) continue;
    if (auto event = core::parse_json(line)) ended.result.events.push_back(std::move(*event));
  }
  return ended;
}

}  // namespace vpm::test
