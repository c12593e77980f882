// Retries stay inside the time limits: a trickling answer of the API ends with its
// overall limit, tries and pauses included; a stalled download ends one read limit
// after its last progress, whatever the tries left; a download slower than the floor
// for the whole read limit counts as stalled; and a cut connection is still continued.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/limits.hpp"
#include "core/sha256.hpp"
#include "manager/api/api_client.hpp"
#include "manager/transfer/download.hpp"
#include "support/scripted_http.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

using namespace std::chrono_literals;
using plugins_test::ScriptedHttp;
using ::testing::HasSubstr;

std::string bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

model::Release release_of(const std::string& url, const std::string& body) {
  model::Release release;
  release.version = "1.0.0";
  release.platform = "macos";
  release.url = url;
  release.sha256 = core::sha256_hex(body);
  return release;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { core::limits().retry_pause = 10ms; }
  void TearDown() override { core::limits() = core::Limits{}; }

  std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  TempDir dir_;
  ScriptedHttp http_;
};

TEST_F(Limits, ATricklingAnswerEndsWithTheCallsOverallLimitAndIsNotTriedAgain) {
  core::limits().request = 800ms;
  http_.on("/v1/products", [](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[");
    while (c.send(" ")) c.pause_ms(50);
  });
  ScopedEnv server("ZQM_SERVER", http_.url("").c_str());
  const auto start = std::chrono::steady_clock::now();
  const auto answer = api::ApiClient::request("GET", "/v1/products", std::string("token"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::unreachable);
  EXPECT_THAT(answer.error().text, HasSubstr("timed out"));
  // The limit ran out during the first try: no pause and no second try fit in it.
  EXPECT_EQ(http_.hits("/v1/products"), 1);
  EXPECT_LT(since(start), 4 * core::limits().request);
}

TEST_F(Limits, ACallTriesAgainOnlyWhileItsLimitLasts) {
  core::limits().request = 3s;
  core::limits().retry_pause = 600ms;
  // Refused at once each time: pauses of 600 and 1200 ms fit in the limit, 2400 more do not.
  http_.on("/v1/app", ScriptedHttp::answer(503, "", "{}"));
  ScopedEnv server("ZQM_SERVER", http_.url("").c_str());
  const auto answer = api::ApiClient::request("GET", "/v1/app");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "server error 503");
  EXPECT_EQ(http_.hits("/v1/app"), 3);
}

TEST_F(Limits, AStalledDownloadEndsOneReadLimitAfterItsLastProgress) {
  core::limits().stall = 500ms;
  const auto body = bytes(100'000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n\r\n" +
           body.substr(0, 20'000));
    c.hold();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto got =
      transfer::download_release(release_of(http_.url("/a.zip"), body), dir_.path() / "r.zip", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::unreachable);
  EXPECT_THAT(got.error().text, HasSubstr("timeout: no data received for 500 ms"));
  // Before, each of the four tries waited a whole read limit of its own.
  EXPECT_EQ(http_.hits("/a.zip"), 1);
  EXPECT_LT(since(start), 4 * core::limits().stall);
}

TEST_F(Limits, ADownloadSlowerThanTheFloorForTheWholeReadLimitIsStalled) {
  core::limits().stall = 600ms;
  const auto body = bytes(10'000);
  // Twenty bytes a second: every byte is news, but far below 1 KiB a second.
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
    for (std::size_t at = 0; at < body.size() && c.send(body.substr(at, 1)); ++at) c.pause_ms(50);
  });
  const auto got =
      transfer::download_release(release_of(http_.url("/a.zip"), body), dir_.path() / "r.zip", {});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, HasSubstr("timeout: less than 1 KiB a second for 600 ms"));
  EXPECT_EQ(http_.hits("/a.zip"), 1);
}

TEST_F(Limits, ACutConnectionIsStillContinuedWhereItStopped) {
  core::limits().stall = 2s;
  const auto body = bytes(50'000);
  http_.on("/a.zip", [body, hit = std::make_shared<int>(0)](ScriptedHttp::Connection& c) {
    if ((*hit)++ == 0) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n\r\n" +
             body.substr(0, 30'000));
      return;  // closed mid-body
    }
    c.send(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 20000\r\nContent-Range: bytes 30000-49999/50000\r\n"
        "ETag: \"v1\"\r\n\r\n" +
        body.substr(30'000));
  });
  const auto file = dir_.path() / "r.zip";
  ASSERT_TRUE(transfer::download_release(release_of(http_.url("/a.zip"), body), file, {}));
  EXPECT_EQ(http_.hits("/a.zip"), 2);
}

}  // namespace
}  // namespace vpm::test
