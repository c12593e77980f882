#pragma once
// Direct access to the connection a request came on. The HTTP library answers
// every request properly; the failures the tests need (no answer at all, a body
// cut off, a header no server library would write) are written here instead,
// after which the connection is shut so the library's own answer goes nowhere.

#include <httplib.h>

#include <optional>
#include <string_view>

namespace vpm::maker {

class Connection {
 public:
  static std::optional<Connection> of(const httplib::Request& req);

  bool write_all(std::string_view bytes);
  // Blocks until the client closes the connection or the server stops; true when the client went.
  bool wait_until_closed();
  // Ends the connection at once: the client sees the stream end, nothing more.
  void drop();
  // Ends the connection after what was written (over TLS with a proper close first).
  void finish();

 private:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  int fd_;
  SSL* ssl_;
};

}  // namespace vpm::maker
