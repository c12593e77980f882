// The commands through a real proxy (tinyproxy) named in the standard variables:
// the API and the downloads go through it in plain requests and in CONNECT tunnels,
// hosts in no_proxy are reached directly, and a proxy that wants a password, or that
// is not there, is named in the failure without the password.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/limits.hpp"
#include "manager/catalogue/offline.hpp"
#include "support/app_fixture.hpp"
#include "support/proxy_server.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class NetworkProxy : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    sign_in(kEmail);
  }

  // The server's newest release of the product, as the page hands it to install. The
  // list is not kept, so that a failure later is not covered by the kept list.
  Json latest(const std::string& id) {
    const auto listed = table.call_sync("products", Json::object());
    catalogue::forget_kept_catalogue();
    if (!listed) throw std::runtime_error(listed.error());
    for (const auto& product : listed->at("products")) {
      if (product.at("id") == id) return product.at("latest");
    }
    throw std::runtime_error("no product " + id);
  }

  commands::Outcome products() { return table.call_sync("products", Json::object()); }

  commands::Outcome install(const std::string& id, const Json& release) {
    return table.call_sync("install", {{"product", id}, {"release", release}});
  }

  // The commands' server becomes this one, with a session for it.
  void use_server(const MakerServer& other) {
    const Json session = {{"server", other.url()}, {"email", kEmail}, {"token", other.token_for(kEmail)}};
    std::ofstream(session_file) << core::dump_compact(session);
    app.set_env("ZQM_SERVER", other.url());
  }

  // The same release served by the server with the untrusted certificate.
  static Json served_by(const MakerServer& other, Json release) {
    const auto url = release.at("url").get<std::string>();
    release["url"] = other.url() + url.substr(url.find("/files/"));
    return release;
  }
};

// The request line the proxy logs for a plain GET of the address.
auto got(const std::string& url) {
  return Contains(StartsWith("GET " + url + " HTTP/"));
}

TEST_F(NetworkProxy, ApiAndDownloadGoThroughTheProxyNamedInEitherCase) {
  struct Case {
    const char* variable;
    bool with_scheme;
    const char* product;
  };
  for (const Case c : {Case{"http_proxy", true, "Contour"}, Case{"HTTP_PROXY", false, "Ladder"}}) {
    const Json release = latest(c.product);
    ProxyServer proxy;
    app.set_env(c.variable, c.with_scheme ? proxy.url() : "127.0.0.1:" + std::to_string(proxy.port()));

    const auto listed = products();
    ASSERT_TRUE(listed) << c.variable << ": " << listed.error();
    EXPECT_FALSE(listed->contains("offline")) << c.variable;
    EXPECT_THAT(proxy.requests(), got(server.url() + "/v1/products")) << c.variable;

    const auto installed = install(c.product, release);
    ASSERT_TRUE(installed) << c.variable << ": " << installed.error();
    EXPECT_THAT(proxy.requests(), got(release.at("url").get<std::string>())) << c.variable;
    app.set_env(c.variable, std::nullopt);
  }
}

TEST_F(NetworkProxy, HttpsGoesThroughATunnelToTheServer) {
  const Json release = latest("Contour");
  MakerServer secure({.tls = true, .extra_args = {}});
  ProxyServer proxy;
  use_server(secure);  // before the proxy: the tests' own client reads https_proxy too
  app.set_env("https_proxy", proxy.url());
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1";

  // The certificate is not trusted: the failure is the TLS one, past the tunnel.
  const auto https_release = served_by(secure, release);
  const auto installed = install("Contour", https_release);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(),
              StartsWith("download failed (" + https_release.at("url").get<std::string>() + ": tls: "));
  EXPECT_THAT(proxy.requests(), Contains(tunnel));

  const auto before = proxy.requests().size();
  const auto listed = products();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("cannot reach the Vessik server ("));
  const auto after = proxy.requests();
  ASSERT_GT(after.size(), before);
  EXPECT_EQ(after.back(), tunnel);
}

TEST_F(NetworkProxy, HostsInNoProxyAreReachedDirectly) {
  const Json release = latest("Contour");
  ProxyServer proxy;
  app.set_env("http_proxy", proxy.url());
  app.set_env("NO_PROXY", "localhost,127.0.0.1");
  const auto listed = products();
  ASSERT_TRUE(listed) << listed.error();
  const auto installed = install("Contour", release);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_THAT(proxy.requests(), IsEmpty());
}

TEST_F(NetworkProxy, AProxyThatAsksForAPasswordIsToldInTheFailure) {
  const Json release = latest("Contour");
  const std::string release_url = release.at("url").get<std::string>();
  MakerServer secure({.tls = true, .extra_args = {}});
  ProxyServer proxy({.user = "ann", .password = "pass-word.1"});
  const std::string shown = "http://127.0.0.1:" + std::to_string(proxy.port());
  const auto asks = [&](const std::string& variable) {
    return "the proxy " + shown + " asks for a user name and password (407): give them in " + variable +
           " as http://user:password@127.0.0.1:" + std::to_string(proxy.port());
  };

  // Plain requests: the proxy's own answer is 407.
  app.set_env("http_proxy", proxy.url());
  const auto listed = products();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "cannot reach the Vessik server (" + asks("http_proxy") + ")");
  const auto installed = install("Contour", release);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "download failed (" + release_url + ": proxy: " + asks("http_proxy") + ")");

  // A tunnel: the CONNECT is answered 407, or refused for a wrong password (this proxy
  // says 401 to that).
  app.set_env("https_proxy", proxy.url());
  const auto https_release = served_by(secure, release);
  const auto tunneled = install("Contour", https_release);
  ASSERT_FALSE(tunneled);
  EXPECT_EQ(tunneled.error(), "download failed (" + https_release.at("url").get<std::string>() +
                                  ": proxy: " + asks("https_proxy") + ")");
  app.set_env("https_proxy", proxy.url_with("ann", "wrong-word"));
  const auto refused = install("Contour", https_release);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("the proxy " + shown +
                                         " does not accept the user name and password given in https_proxy"));
  EXPECT_THAT(refused.error(), Not(HasSubstr("wrong-word")));

  // A plain request with a wrong password: this proxy answers 401 with a page of its
  // own, which is its refusal, not the server ending the session.
  app.set_env("http_proxy", proxy.url_with("ann", "wrong-word"));
  const auto turned_down = products();
  ASSERT_FALSE(turned_down);
  EXPECT_THAT(
      turned_down.error().text,
      HasSubstr("the proxy " + shown + " does not accept the user name and password given in http_proxy"));
  EXPECT_NE(turned_down.error().kind, FailureKind::not_signed_in);
  EXPECT_TRUE(std::filesystem::exists(session_file));

  // With the user name and password in the address, everything goes through.
  app.set_env("http_proxy", proxy.url_with("ann", "pass-word.1"));
  const auto listed_again = products();
  ASSERT_TRUE(listed_again) << listed_again.error();
  const auto installed_again = install("Contour", release);
  ASSERT_TRUE(installed_again) << installed_again.error();
  EXPECT_THAT(proxy.requests(), got(release_url));
}

TEST_F(NetworkProxy, AProxyThatIsNotThereIsNamedWithoutItsPassword) {
  const Json release = latest("Contour");
  const std::string release_url = release.at("url").get<std::string>();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);  // nothing listens on the port now
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // A refused connection is tried again: without the pauses, here.
  struct Pause {
    std::chrono::milliseconds saved = core::limits().retry_pause;
    Pause() { core::limits().retry_pause = std::chrono::milliseconds(1); }
    ~Pause() { core::limits().retry_pause = saved; }
  } pause;

  app.set_env("http_proxy", "http://ann:pass-word.1@" + where);
  const std::string reason = "cannot reach the proxy http://" + where + " named in http_proxy";
  const auto listed = products();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "cannot reach the Vessik server (" + reason + ")");
  const auto installed = install("Contour", release);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "download failed (" + release_url + ": proxy: " + reason + ")");
}

}  // namespace
}  // namespace vpm::test
