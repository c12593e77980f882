#pragma once
// A loopback HTTP server inside the test process whose answers are written byte by
// byte by the test: odd headers, bodies cut or held back, redirects anywhere.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vpm::plugins_test {

class ScriptedHttp {
 public:
  // One accepted connection, handed to the script of the requested path.
  class Connection {
   public:
    Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
    // False once the client has gone.
    bool send(const std::string& bytes);
    // Keeps the connection open, sending nothing, until the client goes or the server stops.
    void hold();
    // A pause between pieces of an answer: the pacing itself is what the script is for.
    void pause_ms(int ms);

   private:
    int fd_;
    int stop_fd_;
  };
  using Script = std::function<void(Connection&)>;

  ScriptedHttp();
  ~ScriptedHttp();
  ScriptedHttp(const ScriptedHttp&) = delete;
  ScriptedHttp& operator=(const ScriptedHttp&) = delete;

  // Answers requests for `path` (without its query) with the script. A script may still
  // be running on the server's thread after the client has its answer and the test's
  // locals are gone: scripts capture what they send by value.
  void on(const std::string& path, Script script);
  std::string url(const std::string& path) const;
  // How many requests reached the path.
  int hits(const std::string& path);

  // An answer with this status line, extra header lines and body, closing afterwards.
  static Script answer(int status, const std::string& headers, const std::string& body);

 private:
  void serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  // Readable once the server stops: every wait of its threads polls it beside its socket.
  int stop_fd_ = -1;
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vpm::plugins_test
