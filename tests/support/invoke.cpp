/*
 * Runs the harness once, from start to end, and turns what it printed into an InvokeResult. Both
 * entry points meet in invoke_under, which builds the environment and the argument list, spawns
 * the child with its two output streams on pipes, drains the pipes until both close, and only then
 * reaps the child and parses. The JSON is thus read from complete output, and the call blocks for
 * the whole run.
 */
#include "support/invoke.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/json.hpp"

namespace vpm::test {

std::vector<std::string> child_environment(const EnvMap& env) {
  std::map<std::string, std::string> merged;
  for (const char* keep : {"PATH", "LANG", "TMPDIR", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "TSAN_OPTIONS", "LSAN_OPTIONS", "ZQM_PLATFORM"}) {
    if (const char* v = std::getenv(keep)) merged[keep] = v;
  }
  // An entry here overrides a kept one: with TMPDIR=/a in this process, a TMPDIR of "/b" in env
  // gives the one line TMPDIR=/b, and std::nullopt gives none.
  for (const auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [k, v] : merged) lines.push_back(k + "=" + v);
  return lines;
}

InvokeResult invoke(const std::string& command, const Json& args, const EnvMap& env, const std::string& cwd) {
  return invoke_under({}, command, args, env, cwd);
}

InvokeResult invoke_under(const std::vector<std::string>& wrapper, const std::string& command,
                          const Json& args, const EnvMap& env, const std::string& cwd) {
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> envp;
  // envp, and argv below, point into these strings, so neither vector of strings may change before
  // posix_spawn has returned.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> words = wrapper;
  words.insert(words.end(), {VPM_INVOKE_PATH, command, core::dump_compact(args)});
  const std::string program = words.front();
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the writing ends must go, or the reads below would never meet the end
  // of the pipes.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  std::string out;
  InvokeResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // Both pipes are watched at once, since a child blocked on a full stderr would never finish
    // its stdout.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& fd : fds) {
      // poll skips a negative descriptor and leaves its revents at 0, so a closed pipe can keep
      // its place in the array.
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        (fd.fd == out_pipe[0] ? out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fd.fd);
        fd.fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A death by signal is reported as a shell does: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (auto parsed = core::parse_json(out)) result.out = std::move(*parsed);
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"event\"")) continue;
    if (auto event = core::parse_json(line)) result.events.push_back(std::move(*event));
  }
  return result;
}

}  // namespace vpm::test
