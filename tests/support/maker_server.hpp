#pragma once
// The local maker's server (tools/maker-server) in a child process, for tests.
// It listens on a free port of 127.0.0.1 with its test controls on, and stops
// when the object goes.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vpm::test {

class MakerServer {
 public:
  struct Options {
    bool tls = false;                     // serve HTTPS with a certificate the system does not trust
    std::vector<std::string> extra_args;  // further options of the server
  };

  MakerServer();
  explicit MakerServer(Options options);
  ~MakerServer();
  MakerServer(const MakerServer&) = delete;
  MakerServer& operator=(const MakerServer&) = delete;

  // "http://127.0.0.1:<port>" (or https).
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // Calls one of the server's test controls ("/test/..."); returns its JSON answer.
  // Throws when the control answers with an error status.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const;

  // The last code issued to the address.
  std::string code_for(const std::string& email) const;
  // A fresh session token for the address, issued without the mail step.
  std::string token_for(const std::string& email) const;
  // How many requests reached the path since the start or the last reset.
  int request_count(const std::string& path) const;
  // The last request that reached the path: {"method", "headers": {...}, "body"} or null.
  Json last_request(const std::string& path) const;
  // The next request to `path` gets this answer instead of the normal one (once).
  // `mode`: "answer" (status, body, content type), "hang" (accepts, never answers),
  // "drop" (closes the connection without an answer).
  void next_answer(const std::string& path, int status, const std::string& body,
                   const std::string& content_type = "application/json",
                   const std::string& mode = "answer") const;
  // Everything the server printed on its console so far.
  std::string console() const;

  // One plain HTTP exchange, redirects not followed, for tests that look at the raw answer.
  // `target` is a path on this server ("/files/x.zip?chunk=7") or a whole address.
  // Certificates are not checked: this is the tests' own client talking to their own server.
  struct Answer {
    int status = 0;     // 0: no answer (see `error`)
    std::string error;  // the client's description of a failed exchange
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    // The first value of the header, its name compared without regard to case; "" when none.
    std::string header(const std::string& name) const;
  };
  Answer fetch(const std::string& method, const std::string& target, const std::string& body = "",
               const std::vector<std::string>& headers = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Calls a test control with a body sent verbatim (JSON that a Json value cannot hold, such as a key
  // given twice, or no JSON at all).
  Json control_text(const std::string& method, const std::string& path, const std::string& body) const;

 private:
  void start(const Options& options);
  int pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended
  int port_ = 0;
  int out_fd_ = -1;
  std::string url_;
  std::string console_path_;
};

}  // namespace vpm::test
