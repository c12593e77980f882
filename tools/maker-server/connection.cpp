/*
 * Finds the socket beneath an httplib request and writes to it directly, through the TLS session
 * when there is one. A Connection owns neither the descriptor nor the session: it shuts the socket
 * down but never closes it, so the descriptor number stays taken until its owner closes it.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "core/fd.hpp"
#include "stop.hpp"

namespace vpm::maker {
namespace {

std::optional<std::pair<std::string, int>> address_of(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  // A listening socket has no peer, so getpeername fails and find_socket passes over it.
  if ((peer ? getpeername(fd, addr, &length) : getsockname(fd, addr, &length)) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::pair{std::string(text), static_cast<int>(ntohs(in->sin_port))};
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    return std::pair{std::string(text), static_cast<int>(ntohs(in->sin6_port))};
  }
  return std::nullopt;
}

// The library hands its handlers no socket, but a TCP connection is known by its
// two ends: find the open socket whose ends are the request's.
int find_socket(const httplib::Request& req) {
  auto dir = core::Dir::open("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = dir.next()) {
    int fd = -1;
    const std::string_view name = entry->d_name;
    // Skips "." and "..", which are not numbers.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    struct stat st {};
    // The directory being read is itself an open descriptor in this list.
    if (fd == dir.fd() || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    const auto local = address_of(fd, false);
    const auto remote = address_of(fd, true);
    // Ports are compared in host byte order, as address_of converted them; the client's address
    // tells apart two clients using the same port.
    if (local && remote && local->second == req.local_port && remote->second == req.remote_port &&
        remote->first == req.remote_addr) {
      found = fd;
      break;
    }
  }
  return found;
}

}  // namespace

std::optional<Connection> Connection::of(const httplib::Request& req) {
  if (req.ssl != nullptr) {
    const int fd = SSL_get_fd(req.ssl);
    if (fd < 0) return std::nullopt;
    return Connection(fd, const_cast<SSL*>(req.ssl));
  }
  const int fd = find_socket(req);
  if (fd < 0) return std::nullopt;
  return Connection(fd, nullptr);
}

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_ != nullptr) {
      // SSL_write takes an int length, so each call gets at most 1 MiB and the loop sends the
      // rest.
      const int n =
          SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      // With MSG_NOSIGNAL a client that has gone gives an error here instead of a SIGPIPE, which
      // would by default end the process.
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool Connection::wait_until_closed() {
  while (!stop_requested()) {
    pollfd watch{fd_, POLLRDHUP, 0};
    // The 100 ms limit lets the loop notice a stop request while the client stays silent.
    const int ready = poll(&watch, 1, 100);
    if (ready < 0 && errno != EINTR) return true;
    if (ready > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  }
  return false;
}

// Skips the TLS close message, so a TLS client can tell that the stream was cut off.
void Connection::drop() {
  shutdown(fd_, SHUT_RDWR);
}

void Connection::finish() {
  // Must come before the socket shutdown, after which the close message could no longer be sent.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  shutdown(fd_, SHUT_RDWR);
}

}  // namespace vpm::maker
