// The proxy chosen from the environment for an address, and the texts of a proxy
// that cannot be reached or whose address cannot be used (the proxy that answers
// is in tests/integration/network_proxy_test.cpp).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/proxy.hpp"
#include "support/scripted_http.hpp"
#include "support/temp_dir.hpp"

namespace vpm::core {
namespace {

using ::testing::HasSubstr;

// Every variable the choice reads, cleared for the test and restored afterwards.
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      saved_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    }
  }
  void set(const std::vector<std::pair<const char*, const char*>>& variables) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      test::set_env(name, nullptr);
    }
    for (const auto& [name, value] : variables) test::set_env(name, value);
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> saved_;
};

// "variable address|no_proxy|bypassed", or "none".
std::string described(const std::optional<ProxyChoice>& choice) {
  if (!choice) return "none";
  return choice->variable + " " + choice->address + "|" + choice->no_proxy + "|" +
         (choice->bypassed ? "direct" : "proxied");
}

TEST_F(ProxyEnv, ChoiceFromTheVariables) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "http://api.example.com/v1", "none"},
      // The scheme's own variable, in either case, lower case first; empty is unset.
      {{{"http_proxy", "http://p:3128"}}, "http://api.example.com/v1", "http_proxy http://p:3128||proxied"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "http://api.example.com/v1", "HTTP_PROXY http://p:3128||proxied"},
      {{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:2"}},
       "http://a.example/",
       "http_proxy http://low:1||proxied"},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://up:2"}},
       "http://a.example/",
       "HTTP_PROXY http://up:2||proxied"},
      {{{"https_proxy", "http://s:1"}, {"http_proxy", "http://h:2"}},
       "https://a.example/",
       "https_proxy http://s:1||proxied"},
      {{{"https_proxy", "http://s:1"}, {"http_proxy", "http://h:2"}},
       "http://a.example/",
       "http_proxy http://h:2||proxied"},
      {{{"http_proxy", "http://h:2"}}, "https://a.example/", "none"},
      {{{"HTTPS_PROXY", "http://s:1"}}, "HTTPS://A.example/", "HTTPS_PROXY http://s:1||proxied"},
      // all_proxy when the scheme has none; the scheme's own, in either case, before it.
      {{{"all_proxy", "socks5h://s:1080"}}, "https://a.example/", "all_proxy socks5h://s:1080||proxied"},
      {{{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://s:1"}},
       "https://a.example/",
       "HTTPS_PROXY http://s:1||proxied"},
      {{{"ALL_PROXY", "http://up:1"}, {"all_proxy", "http://low:1"}},
       "http://a.example/",
       "all_proxy http://low:1||proxied"},
      // An address without a scheme is http, user and password kept for libcurl.
      {{{"http_proxy", "127.0.0.1:3128"}}, "http://a.example/", "http_proxy http://127.0.0.1:3128||proxied"},
      {{{"http_proxy", "ann:s%40cret@proxy.example:8080"}},
       "http://a.example/",
       "http_proxy http://ann:s%40cret@proxy.example:8080||proxied"},
      // no_proxy: names and domains, case and one trailing dot aside.
      {{{"http_proxy", "p:1"}, {"no_proxy", " localhost, .example.com ,,10.0.0.0/8"}},
       "http://www.example.com/",
       "http_proxy http://p:1|localhost,.example.com,10.0.0.0/8|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       "http://example.com:8080/",
       "http_proxy http://p:1|example.com|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       "http://notexample.com/",
       "http_proxy http://p:1|example.com|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "EXAMPLE.com."}},
       "http://Api.Example.COM./",
       "http_proxy http://p:1|EXAMPLE.com.|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "www.example.com"}},
       "http://example.com/",
       "http_proxy http://p:1|www.example.com|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "a.example b.example"}},
       "http://b.example/",
       "http_proxy http://p:1|a.example,b.example|direct"},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}},
       "http://a.example/",
       "http_proxy http://p:1|b.example|proxied"},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", "a.example"}},
       "http://a.example/",
       "http_proxy http://p:1|a.example|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "a.example, *"}},
       "http://z.example/",
       "http_proxy http://p:1|*|direct"},
      // Addresses and networks, for addresses only.
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://10.1.2.3:8080/",
       "http_proxy http://p:1|10.0.0.0/8|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://11.0.0.1/",
       "http_proxy http://p:1|10.0.0.0/8|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "192.168.1.0/25"}},
       "http://192.168.1.200/",
       "http_proxy http://p:1|192.168.1.0/25|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}},
       "http://127.0.0.2/",
       "http_proxy http://p:1|127.0.0.1|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "localhost"}},
       "http://127.0.0.1/",
       "http_proxy http://p:1|localhost|proxied"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "::1"}},
       "http://[::1]:8080/",
       "http_proxy http://p:1|::1|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "fd00::/8"}},
       "http://[fd12::1]/",
       "http_proxy http://p:1|fd00::/8|direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "fd00::/8"}},
       "http://[fe80::1]/",
       "http_proxy http://p:1|fd00::/8|proxied"},
  };
  for (const auto& c : cases) {
    set(c.variables);
    EXPECT_EQ(described(proxy_for(c.url)), c.expected) << c.url;
  }
}

// A port of 127.0.0.1 that nothing listens on.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

struct Fetched {
  CURLcode code = CURLE_OK;
  std::string libcurl_text;
  std::optional<ProxyFailure> proxy;
};

Fetched fetch(const std::string& url) {
  CurlEasy easy;
  set_common_options(easy);
  apply_proxy(easy, url);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  Fetched result;
  result.code = easy.perform();
  result.libcurl_text = easy.failure_text(result.code);
  result.proxy = proxy_failure(easy.get(), result.code);
  return result;
}

TEST_F(ProxyEnv, AProxyThatCannotBeReachedOrUsedIsNamedWithoutItsPassword) {
  plugins_test::ScriptedHttp server;
  server.on("/ok", plugins_test::ScriptedHttp::answer(200, "", "fine"));
  const std::string url = server.url("/ok");
  const std::string dead = "127.0.0.1:" + std::to_string(closed_port());

  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    CURLcode code;
    std::string text;  // "": not the proxy's failure
    bool transient = false;
  };
  const std::string unusable =
      ": write it as http://host:port, with user:password@ before the host when the proxy asks for them";
  const std::string dead_with_user = "http://ann:secret@" + dead;
  const Case cases[] = {
      {{}, CURLE_OK, ""},
      // Upper case is read too, not only libcurl's lower case.
      {{{"HTTP_PROXY", dead_with_user.c_str()}},
       CURLE_COULDNT_CONNECT,
       "cannot reach the proxy http://" + dead + " named in HTTP_PROXY",
       true},
      {{{"all_proxy", dead.c_str()}},
       CURLE_COULDNT_CONNECT,
       "cannot reach the proxy http://" + dead + " named in all_proxy",
       true},
      // The proxy is not in the way of a host no_proxy names.
      {{{"http_proxy", dead_with_user.c_str()}, {"no_proxy", "localhost,127.0.0.1"}}, CURLE_OK, ""},
      {{{"http_proxy", "ftp://ann:secret@127.0.0.1:21"}},
       CURLE_COULDNT_CONNECT,
       "cannot use the proxy address in http_proxy" + unusable},
      {{{"http_proxy", "http://ann:secret@127.0.0.1:99999"}},
       CURLE_COULDNT_RESOLVE_PROXY,
       "cannot use the proxy address in http_proxy" + unusable},
  };
  for (const auto& c : cases) {
    set(c.variables);
    const auto result = fetch(url);
    const std::string label = c.variables.empty() ? "none" : c.variables.front().second;
    EXPECT_EQ(result.code, c.code) << label << ": " << result.libcurl_text;
    EXPECT_EQ(result.proxy ? result.proxy->text : "", c.text) << label;
    EXPECT_EQ(result.proxy && result.proxy->transient, c.transient) << label;
    // libcurl's own words quote an address it cannot use whole, password included.
    if (c.text.starts_with("cannot use")) {
      EXPECT_THAT(result.libcurl_text, HasSubstr("secret")) << label;
    }
  }
}

}  // namespace
}  // namespace vpm::core
