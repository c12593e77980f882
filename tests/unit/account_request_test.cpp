// The request helper against a small server on 127.0.0.1 that answers each request
// exactly as the test tells it: an HTTP answer, a redirect, bytes that are no HTTP,
// a closed connection or silence.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/limits.hpp"
#include "manager/account/account.hpp"
#include "manager/api/api_client.hpp"
#include "support/temp_dir.hpp"

namespace vpm::api {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One request as it arrived. Header names keep the case they were sent in and are looked up by it;
// repeated headers stay separate, so a count of 1 also rules out duplicates.
struct Seen {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// What the server does with one request. Raw sends `body` without any HTTP around it, Drop closes
// without a byte, and Hang keeps the connection open in silence. The other fields matter to Answer
// alone.
struct Reply {
  enum class Mode { Answer, Raw, Drop, Hang };
  Mode mode = Mode::Answer;
  int status = 200;
  std::string body{};
  std::string type = "application/json";
  std::string location{};
};

// Serves one connection at a time on its own thread, with one request per connection. The test
// thread changes the handler and reads the record while that thread runs, so handler_ and seen_
// are guarded by mutex_.
class TinyServer {
 public:
  using Handler = std::function<Reply(const Seen&)>;

  TinyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is 0, so the system picks a free one, and getsockname reads it back.
    // Tests running at once therefore do not compete for a fixed port.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_, 16) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses both the listener and the stop pipe at once.
    thread_ = std::thread([this] { serve(); });
  }
  // The byte wakes the poll in serve(), which has no timeout. The join must come before the
  // closing: until then the thread may still use the descriptors and add to held_.
  ~TinyServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : held_) close(fd);
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void answer(Reply reply) {
    answer([reply](const Seen&) { return reply; });
  }
  void answer(int status, std::string body, std::string type = "application/json") {
    answer(Reply{.status = status, .body = std::move(body), .type = std::move(type)});
  }
  // Returns a copy made under the lock, so the caller can examine it while the server goes on.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // The stop pipe is checked before the listener, so a waiting connection does not delay the
      // shutdown.
      if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) handle(fd);
    }
  }

  void handle(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    // The head may arrive in several pieces, so reading goes on until the blank line that ends it.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      // A client that leaves before its head is complete is not recorded.
      if (n <= 0) return (void)close(fd);
      data.append(buffer, static_cast<std::size_t>(n));
    }
    Seen seen;
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream request_line(line);
    std::string target;
    request_line >> seen.method >> target;
    // For "GET /v1/hop?left=5 HTTP/1.1" the path is "/v1/hop" and the query "left=5". Without a
    // "?" find gives npos, so the path is the whole target.
    seen.path = target.substr(0, target.find('?'));
    if (target.find('?') != std::string::npos) seen.query = target.substr(target.find('?') + 1);
    std::size_t length = 0;
    while (std::getline(head, line)) {
      // getline removes the "\n" of the line end but leaves the "\r".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      // A value of nothing but spaces gives npos here, which erases all of it.
      value.erase(0, value.find_first_not_of(' '));
      seen.headers.emplace(line.substr(0, colon), value);
      if (line.substr(0, colon) == "Content-Length") length = std::stoul(value);
    }
    // The last read may have gone past the blank line, so the start of the body can already be in
    // `data`.
    seen.body = data.substr(head_end + 4);
    // Reads just as much as Content-Length announced; waiting for more would block, since the
    // client keeps the connection open for the answer.
    while (seen.body.size() < length) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.body.append(buffer, static_cast<std::size_t>(n));
    }
    Handler handler;
    {
      // The request is recorded before the reply goes out, so a test finds it in seen() as soon as
      // its call has returned. The handler is copied and run outside the lock, so a slow one does
      // not hold up answer() or seen().
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      handler = handler_;
    }
    // Before any answer() call the reply is a 200 with an empty body.
    const Reply reply = handler ? handler(seen) : Reply{};
    std::string out;
    switch (reply.mode) {
      case Reply::Mode::Hang:
        // Left open until the destructor closes it; closing it now would look like Drop to the
        // client.
        held_.push_back(fd);
        return;
      case Reply::Mode::Drop:
        // `out` stays empty, so the client sees the connection close with no answer.
        break;
      case Reply::Mode::Raw:
        out = reply.body;
        break;
      case Reply::Mode::Answer:
        out = "HTTP/1.1 " + std::to_string(reply.status) +
              " Whatever\r\nConnection: close\r\nContent-Length: " + std::to_string(reply.body.size()) +
              "\r\nContent-Type: " + reply.type + "\r\n";
        if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
        out += "\r\n" + reply.body;
        break;
    }
    (void)!write(fd, out.data(), out.size());
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::vector<int> held_;
  std::thread thread_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<Seen> seen_;
};

// Points the client at server_ and at a session file in dir_. The two ScopedEnv members come
// first, so they save the values before SetUp changes them and restore them after the server and
// the folder are gone. session_ is made from dir_ and must follow it.
class Request : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_env("ZQM_SERVER", server_.url().c_str());
    test::set_env("ZQM_SESSION_FILE", session_.c_str());
  }
  // limits() is shared by the whole process, so a limit shortened in one test would otherwise
  // carry over to the next.
  void TearDown() override { core::limits() = core::Limits{}; }

  // The server is written exactly as SetUp puts it into ZQM_SERVER, without a trailing slash, so
  // the session counts as one for this server.
  void store_session() {
    std::ofstream(session_) << R"({"server":")" << server_.url() << R"(","email":"a@b.c","token":"t"})";
  }

  test::ScopedEnv keep_server_{"ZQM_SERVER"};
  test::ScopedEnv keep_file_{"ZQM_SESSION_FILE"};
  test::TempDir dir_;
  std::filesystem::path session_ = dir_.path() / "session.json";
  TinyServer server_;
};

// MatchesRegex compares the whole text, and ".+" demands that a reason stands between the
// parentheses.
const char* const kNetworkFailurePattern = "cannot reach the Vessik server \\(.+\\)";

// A successful status gives the parsed body whatever the content type says, and a body that is not
// JSON gives the parser's own error. For other statuses the text is detail.message if that is a
// string. A missing or numeric message, a plain "detail", a repeated key or a body that is not
// JSON falls back to the status, as in "server error 429".
TEST_F(Request, AnswersBecomeValuesOrTheirTexts) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::expected<Json, std::string> expected;
  } cases[] = {
      {200, R"({"a": [1, 2]})", "application/json", Json::parse(R"({"a":[1,2]})")},
      {201, "[]", "text/plain", Json::array()},
      {200, "", "application/json", std::unexpected(core::parse_json("").error())},
      {200, "<html>hi</html>", "text/html", std::unexpected(core::parse_json("<html>hi</html>").error())},
      {403, R"({"detail": {"message": "wrong code"}})", "application/json", std::unexpected("wrong code")},
      {400, R"({"detail": "wrong code"})", "application/json", std::unexpected("server error 400")},
      {429, R"({"detail": {"message": 5}})", "application/json", std::unexpected("server error 429")},
      {422, R"({"detail": {"message": "a", "message": "b"}})", "application/json",
       std::unexpected("server error 422")},
      {500, "<html><body>Internal error</body></html>", "text/html", std::unexpected("server error 500")},
      {502, "", "text/plain", std::unexpected("server error 502")},
      {404, R"({"message": "not here"})", "application/json", std::unexpected("server error 404")},
  };
  for (const auto& c : cases) {
    server_.answer(c.status, c.body, c.type);
    EXPECT_EQ(account::request("GET", "/v1/thing"), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(Request, SendsCompactJsonAndTheBearerOnlyWhenGiven) {
  server_.answer(200, "{}");
  Json body = Json::object();
  body["email"] = "a b@c.d";
  body["code"] = "12 34";
  ASSERT_TRUE(account::request("POST", "/v1/auth/verify", std::nullopt, body));
  ASSERT_TRUE(account::request("POST", "/v1/auth/logout", "tok"));
  ASSERT_TRUE(account::request("GET", "/v1/products", "tok"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/auth/verify");
  // The keys keep the order of insertion, "email" before "code", which is not alphabetical. There
  // is no space between the tokens, while those inside the strings stay.
  EXPECT_EQ(seen[0].body, R"({"email":"a b@c.d","code":"12 34"})");
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
  ASSERT_EQ(seen[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  // A POST without a body announces no type for it.
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
  ASSERT_EQ(seen[1].headers.count("Authorization"), 1u);
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer tok");

  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].headers.count("Content-Type"), 0u);
  EXPECT_EQ(seen[2].headers.find("Authorization")->second, "Bearer tok");
}

// server_address() returns the slashes as they were set; they are dropped when the request is
// made. Otherwise "//" and "/v1/products" would join into "///v1/products".
TEST_F(Request, TrailingSlashesOfTheAddressAreDropped) {
  server_.answer(200, "{}");
  for (const std::string suffix : {"", "/", "//", "///"}) {
    test::set_env("ZQM_SERVER", (server_.url() + suffix).c_str());
    EXPECT_EQ(server_address(), server_.url() + suffix);
    ASSERT_TRUE(account::request("GET", "/v1/products")) << suffix;
    EXPECT_EQ(server_.seen().back().path, "/v1/products") << suffix;
  }
}

// An address that is unset, empty or not valid UTF-8 gives the default. Valid text is returned
// unchanged, including its last slash.
TEST(ServerAddress, DefaultUnlessSetToText) {
  test::ScopedEnv keep("ZQM_SERVER");
  const std::string fallback = "https://api.vessik.com";
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"http://bad\xFF:1", fallback},
      {"http://localhost:8000/", "http://localhost:8000/"},
  };
  for (const auto& [value, expected] : cases) {
    test::set_env("ZQM_SERVER", value);
    EXPECT_EQ(server_address(), expected) << (value ? value : "(unset)");
  }
}

// It takes both a 401 and a token to delete the session file. A 401 without a token, as for a
// wrong code at sign-in, and a 403 with one leave it in place. The last step shows that the body
// plays no part, since it is not even JSON.
TEST_F(Request, Status401WithATokenSignsOut) {
  server_.answer(401, R"({"detail": {"message": "the session has ended: sign in again"}})");
  store_session();
  EXPECT_EQ(account::request("POST", "/v1/auth/verify", std::nullopt, Json::object()),
            std::unexpected(std::string("the session has ended: sign in again")));
  EXPECT_TRUE(std::filesystem::exists(session_));

  server_.answer(403, R"({"detail": {"message": "forbidden"}})");
  EXPECT_FALSE(account::request("GET", "/v1/products", "t"));
  EXPECT_TRUE(std::filesystem::exists(session_));

  server_.answer(401, "no JSON");
  EXPECT_EQ(account::request("GET", "/v1/products", "t"), std::unexpected(std::string("server error 401")));
  EXPECT_FALSE(std::filesystem::exists(session_));
}

// The handler counts down in the query: left=5 is sent on to left=4 and so on, and left=0 gets the
// answer after five redirects. Starting at 6 needs a sixth, which ends in the network failure
// text.
TEST_F(Request, FollowsAtMostFiveRedirects) {
  server_.answer([](const Seen& seen) {
    const int left = seen.query.starts_with("left=") ? std::stoi(seen.query.substr(5)) : 0;
    if (left > 0) return Reply{.status = 302, .location = "/v1/hop?left=" + std::to_string(left - 1)};
    return Reply{.body = R"({"arrived": true})"};
  });
  EXPECT_EQ(account::request("GET", "/v1/hop?left=5"), Json::parse(R"({"arrived": true})"));
  auto too_many = account::request("GET", "/v1/hop?left=6");
  ASSERT_FALSE(too_many);
  EXPECT_THAT(too_many.error(), MatchesRegex(kNetworkFailurePattern));
  EXPECT_THAT(too_many.error(), HasSubstr("redirect"));
}

TEST_F(Request, OnlyTheWebIsReached) {
  std::ofstream(dir_.path() / "secret.json") << R"({"leaked": true})";
  const std::string file_url = "file://" + (dir_.path() / "secret.json").string();
  server_.answer(Reply{.status = 302, .location = file_url});
  auto redirected = account::request("GET", "/v1/products");
  ASSERT_FALSE(redirected);
  EXPECT_THAT(redirected.error(), MatchesRegex(kNetworkFailurePattern));

  test::set_env("ZQM_SERVER", ("file://" + dir_.path().string()).c_str());
  auto direct = account::request("GET", "/secret.json");
  ASSERT_FALSE(direct);
  EXPECT_THAT(direct.error(), MatchesRegex(kNetworkFailurePattern));
}

TEST_F(Request, ExchangesWithoutAnAnswerGiveTheNetworkFailureText) {
  // Keeps the silent case short, since that one lasts until the limit runs out.
  core::limits().request = std::chrono::milliseconds(300);
  int closed_port = 0;
  {
    // Once this server is destroyed, nothing listens on its port, so a connection to it is
    // refused.
    TinyServer gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    std::string server;
    Reply reply;
    const char* reason;  // a part of the client's description
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port), {}, "onnect"},
      {"closed without an answer", server_.url(), {.mode = Reply::Mode::Drop}, "mpty reply"},
      {"no HTTP", server_.url(), {.mode = Reply::Mode::Raw, .body = "hello there\r\n\r\n"}, ""},
      {"silence", server_.url(), {.mode = Reply::Mode::Hang}, "timed out"},
  };
  for (const auto& c : cases) {
    server_.answer(c.reply);
    test::set_env("ZQM_SERVER", c.server.c_str());
    auto outcome = account::request("GET", "/v1/products");
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_THAT(outcome.error(), MatchesRegex(kNetworkFailurePattern)) << c.name;
    // The expected parts leave out the first letter, so "Connect" and "connect" both match. The
    // empty one matches any reason.
    EXPECT_THAT(outcome.error(), HasSubstr(c.reason)) << c.name;
  }
}

}  // namespace
}  // namespace vpm::api
