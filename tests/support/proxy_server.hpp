#pragma once
// A real HTTP proxy (tinyproxy) in a child process, for tests: it listens on a free
// port of 127.0.0.1, forwards plain requests, opens CONNECT tunnels to any port, and
// logs every request line it receives. It stops when the object goes.

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vpm::test {

class ProxyServer {
 public:
  struct Options {
    // When both are set, the proxy answers 407 until a request carries them (Basic).
    // Letters, digits, '-', '.' and '_' only: the proxy's configuration takes no other.
    std::string user = {};
    std::string password = {};
  };

  ProxyServer();
  explicit ProxyServer(Options options);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // "http://<user>:<password>@127.0.0.1:<port>"
  std::string url_with(const std::string& user, const std::string& password) const;

  // The request lines that reached the proxy so far, in order:
  // "GET http://127.0.0.1:4000/v1/products HTTP/1.1", "CONNECT 127.0.0.1:4443 HTTP/1.1".
  // A line is logged before the proxy forwards the request, so a client that has its
  // answer finds its line here.
  std::vector<std::string> requests() const;
  // The proxy's whole log.
  std::string log() const;

 private:
  bool start(const Options& options, int port, std::string& failure);
  void stop();

  TempDir dir_;
  int pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended
  int port_ = 0;
  std::string url_;
};

}  // namespace vpm::test
