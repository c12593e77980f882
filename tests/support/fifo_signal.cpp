#include "support/fifo_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vpm::test {

FifoSignal::FifoSignal(std::filesystem::path path) : path_(std::move(path)) {
  if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + path_.string());
  // Opened without blocking, and before any writer: a writer's open then returns at
  // once, and poll reports nothing until bytes arrive (a pipe that never had a
  // writer does not report a hang-up).
  fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the pipe " + path_.string());
}

FifoSignal::~FifoSignal() {
  close(fd_);
  unlink(path_.c_str());
}

std::string FifoSignal::shell_command() const {
  return "echo > '" + path_.string() + "'";
}

bool FifoSignal::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    const ssize_t n = read(fd_, &byte, 1);
    if (n > 0) return true;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return false;  // a writer came and went without a word
  }
}

}  // namespace vpm::test
