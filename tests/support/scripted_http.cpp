/*
 * Serves scripted answers on loopback with one acceptor thread and one worker thread for each
 * connection. A worker reads the request head, counts the hit, copies the path's script under the
 * mutex and runs it on the connection, or answers 404 if there is none. Waits for a socket also
 * poll an eventfd that the destructor writes, so a thread blocked there wakes and ends.
 */
#include "support/scripted_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace vpm::plugins_test {
namespace {

// Waits without a time limit until `fd` is readable (true) or the server stops (false).
bool readable_before_stop(int fd, int stop_fd) {
  pollfd set[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (true) {
    const int ready = poll(set, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins even when the socket is ready too.
    if (ready < 0 || set[1].revents != 0) return false;
    // Tests for any event, not just POLLIN: a hang-up or error also counts as readable, and the
    // recv that follows reports it.
    if (set[0].revents != 0) return true;
  }
}

}  // namespace

bool ScriptedHttp::Connection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
    // client into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ScriptedHttp::Connection::hold() {
  while (readable_before_stop(fd_, stop_fd_)) {
    char buffer[256];
    // Bytes that arrive are read and dropped, as unread ones would keep the socket readable and
    // the loop spinning.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;  // the client went
  }
}

void ScriptedHttp::Connection::pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ScriptedHttp::ScriptedHttp() {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (stop_fd_ < 0 || listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the stop descriptor straight away.
  acceptor_ = std::thread([this] {
    while (readable_before_stop(listener_, stop_fd_)) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ScriptedHttp::~ScriptedHttp() {
  // Never read back: the counter stays non-zero, so every wait sees it.
  const std::uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof one) != sizeof one) std::terminate();
  // Only the acceptor adds workers, so once it has ended the list is final and can be walked
  // without the mutex. The workers need that mutex themselves, and the descriptors stay open until
  // no thread polls them.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  close(listener_);
  close(stop_fd_);
}

void ScriptedHttp::on(const std::string& path, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
}

std::string ScriptedHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int ScriptedHttp::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

ScriptedHttp::Script ScriptedHttp::answer(int status, const std::string& headers, const std::string& body) {
  // Captures copies, since the script runs long after the arguments of this call are gone.
  return [=](Connection& connection) {
    connection.send("HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Connection: close\r\n\r\n" +
                    body);
  };
}

void ScriptedHttp::serve(int fd) {
  // Reads the request head; requests carry no body here.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && readable_before_stop(fd, stop_fd_)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  std::string path;
  if (first_space != std::string::npos && second_space != std::string::npos) {
    // For "GET /a/b?x=1 HTTP/1.1" the spaces are at 3 and 12, which gives the 8 characters
    // "/a/b?x=1" and then "/a/b". Without a "?" the whole target stays.
    path = head.substr(first_space + 1, second_space - first_space - 1);
    path = path.substr(0, path.find('?'));
  }
  Script script;
  {
    std::lock_guard lock(mutex_);
    ++hits_[path];
    // The script is copied so that it runs without the lock; one that holds its connection would
    // otherwise block other requests, on() and hits().
    if (auto it = scripts_.find(path); it != scripts_.end()) script = it->second;
  }
  Connection connection(fd, stop_fd_);
  if (script) {
    script(connection);
  } else {
    answer(404, "Content-Length: 0\r\n", "")(connection);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace vpm::plugins_test
