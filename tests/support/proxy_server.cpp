/*
 * Runs tinyproxy as a child process and follows it through the log it writes into a temporary
 * folder. The constructor tries one free port after another; for each, start() writes a
 * configuration, spawns the child and waits on an inotify watch and a pidfd until the log shows
 * readiness, the child ends or time runs out. Later calls parse the requests from that same log.
 * stop() serves both the destructor and the failed starts, and resets pid_ and pidfd_ so that
 * another try can follow.
 */
#include "support/proxy_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "core/fs.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace vpm::test {
namespace {

constexpr const char* kProgram = "/usr/bin/tinyproxy";
constexpr auto proxy_start_limit = std::chrono::seconds(30);
constexpr auto proxy_stop_limit = std::chrono::seconds(10);
constexpr int start_tries = 5;

// A port of 127.0.0.1 that nothing listens on right now. Another process may take it
// before the proxy does; the proxy then ends at once and another port is tried.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0, which lets the kernel pick a free one; getsockname then reads
  // back which it chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::string read_text(const std::filesystem::path& file) {
  return core::read_file(file).value_or("");
}

}  // namespace

ProxyServer::ProxyServer() : ProxyServer(Options{}) {}

ProxyServer::ProxyServer(Options options) {
  if (access(kProgram, X_OK) != 0) {
    throw std::runtime_error(std::string(kProgram) +
                             " is missing: scripts/install-deps.sh installs tinyproxy");
  }
  std::string failure;
  for (int tries = 0; tries < start_tries; ++tries) {
    // Only a false result leads to another port. An exception from start() leaves the loop at
    // once, as a new port would not help there.
    if (start(options, free_port(), failure)) return;
  }
  throw std::runtime_error("the proxy did not start:\n" + failure);
}

ProxyServer::~ProxyServer() {
  stop();
}

std::string ProxyServer::url_with(const std::string& user, const std::string& password) const {
  return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
}

std::string ProxyServer::log() const {
  return read_text(dir_.path() / "proxy.log");
}

std::vector<std::string> ProxyServer::requests() const {
  static const std::string marker = "Request (file descriptor ";
  std::vector<std::string> lines;
  const std::string text = log();
  std::size_t at = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto start = text.find("): ", at);
    const auto end = text.find('\n', at);
    // The next call parses the log from its beginning again, so the line skipped here is found
    // once it is complete.
    if (start == std::string::npos || end == std::string::npos) break;  // a line still being written
    lines.push_back(text.substr(start + 3, end - start - 3));
    at = end;
  }
  return lines;
}

bool ProxyServer::start(const Options& options, int port, std::string& failure) {
  const auto config = dir_.path() / "proxy.conf";
  const auto log_file = dir_.path() / "proxy.log";
  const auto console = dir_.path() / "console.txt";
  // Each try must see only its own log: old lines could pass for this child's readiness or mix
  // into its failure text.
  std::filesystem::remove(log_file);
  {
    // The inner block closes the stream, so the configuration is fully written before the child
    // reads it.
    std::ofstream out(config);
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Allow 127.0.0.1\n"
        << "Timeout 60\n"
        << "MaxClients 64\n"
        << "LogLevel Info\n"
        << "LogFile \"" << log_file.string() << "\"\n";
    if (!options.user.empty() && !options.password.empty()) {
      out << "BasicAuth " << options.user << " " << options.password << "\n";
    }
  }

  // Woken by the log file's creation and each write to it, and by the child's end; the
  // watch is in place before the child starts, so no line can slip past it.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is on the folder because the log file does not exist yet.
  if (watch < 0 || inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE | IN_MODIFY) < 0) {
    if (watch >= 0) close(watch);
    throw std::runtime_error("cannot watch the proxy's log (inotify)");
  }

  // With -d tinyproxy stays in the foreground, so the spawned process is the server itself and its
  // pid is the one to watch and stop.
  std::vector<std::string> args = {kProgram, "-d", "-c", config.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in the order they were added, so standard error joins the console file opened
  // just before.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close(watch);
    throw std::runtime_error(std::string("cannot start ") + kProgram);
  }
  pid_ = pid;
  // The child is not reaped before stop(), so its pid cannot have passed to another process here.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) {
    close(watch);
    stop();
    throw std::runtime_error("cannot watch the proxy (pidfd_open)");
  }

  const auto deadline = std::chrono::steady_clock::now() + proxy_start_limit;
  bool ready = false;
  while (true) {
    // The log is read before each wait: a line written in between leaves the watch readable, and
    // the wait then returns at once.
    if (log().find("Accepting connections") != std::string::npos) {
      ready = true;
      break;
    }
    const int woken = wait_readable({watch, pidfd_}, deadline);
    if (woken == 0) {
      char events[4096];
      // Emptying the non-blocking watch keeps old events from waking the loop again and again.
      // Their content does not matter, as the whole log is read anew.
      while (read(watch, events, sizeof events) > 0) {
      }
      continue;
    }
    failure = (woken == 1 ? "it ended:\n" : "not in time:\n") + read_text(console) + log();
    break;
  }
  close(watch);
  if (!ready) {
    stop();
    return false;
  }
  port_ = port;
  url_ = "http://127.0.0.1:" + std::to_string(port);
  return true;
}

void ProxyServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGTERM gets ten seconds to work. Without a pidfd there is nothing to wait on, so SIGKILL
    // follows immediately.
    if (pidfd_ < 0 || wait_readable({pidfd_}, std::chrono::steady_clock::now() + proxy_stop_limit) != 0) {
      kill(pid_, SIGKILL);
    }
    // Reaps the child, which would otherwise stay a zombie for as long as the test process runs.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

}  // namespace vpm::test
