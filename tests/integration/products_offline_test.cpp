// The last catalogue kept in the cache: answered from when the server cannot be
// reached, for the same account and server only, never in place of any other failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/fs.hpp"
#include "core/limits.hpp"
#include "manager/api/api_client.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kAnn = "ann@example.com";

// The server's own answer, as the maker would send it: releases, not the page's history.
const Json kCatalogue = json_of(R"({"products":[
  {"id":"Vise","name":"Vise","category":"Dynamics","releases":[
    {"version":"1.1.0","platform":"macos","url":"u","sha256":"s","size":1}]},
  {"id":"Snap","name":"Snap","category":"Drums","free":true}]})");

// The application against a server of its own, which a test may stop for good: its
// address stays the session's, and nothing listens there any more.
class ProductsOffline : public AppFixture {
 protected:
  std::optional<MakerServer> maker;
  std::string address;
  fs::path cache = dir.path() / "cache";
  fs::path kept = cache / "vessik-plugins-manager/catalogue.json";
  std::chrono::milliseconds saved_pause = core::limits().retry_pause;

  void SetUp() override {
    AppFixture::SetUp();  // makes the temporary folder the server's console goes to
    maker.emplace();
    address = maker->url();
    app.set_env("ZQM_SERVER", address);
    app.set_env("XDG_CACHE_HOME", cache.string());
    core::limits().retry_pause = 1ms;
    maker->control("POST", "/test/catalogue", kCatalogue);
  }
  void TearDown() override { core::limits().retry_pause = saved_pause; }

  void sign_in_as(const std::string& email) {
    write_file(session_file, core::dump_compact(Json{{"server", address},
                                                     {"email", email},
                                                     {"token", maker ? maker->token_for(email) : "gone"}}));
  }
  void stop_server() { maker.reset(); }

  commands::Outcome products() { return app.call("products"); }
  Json kept_record() const { return json_of(core::read_file(kept).value_or("")); }
};

bool network_failure(const std::string& text) {
  return text.starts_with(std::string(api::kNetworkFailure) + " (");
}

TEST_F(ProductsOffline, ServerGoneTheKeptListAnswersWithTodaysInstalledVersions) {
  sign_in_as(kAnn);
  const auto online = products();
  ASSERT_TRUE(online) << online.error();
  EXPECT_FALSE(online->contains("offline"));

  // The server's answer as it came, tied to the account and the server, for the owner only.
  const Json record = kept_record();
  EXPECT_EQ(record.at("email"), kAnn);
  EXPECT_EQ(record.at("server"), address);
  EXPECT_EQ(record.at("answer"), kCatalogue);
  const std::string saved = record.at("saved");
  EXPECT_THAT(saved, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);

  // Installed since: the disk is read as on any call.
  write_file(au / "Vise.component/Contents/Resources/moduleinfo.json", R"({"Version": "1.0.0"})");
  stop_server();
  const auto offline = products();
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_EQ(offline->at("email"), kAnn);
  const auto& list = offline->at("products");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), "Vise");
  EXPECT_EQ(list[0].at("installed"), json_of(R"({"vst3":null,"au":"1.0.0"})"));
  EXPECT_EQ(list[0].at("latest").at("version"), "1.1.0");
  EXPECT_EQ(list[1], online->at("products")[1]);
  EXPECT_EQ(offline->at("offline").at("saved"), saved);
  const std::string reason = offline->at("offline").at("reason");
  EXPECT_TRUE(network_failure(reason)) << reason;
  EXPECT_EQ(offline->at("offline").size(), 2u);

  // Another account on the same computer and server sees the failure, not Ann's list.
  sign_in_as("bob@example.com");
  const auto other = products();
  ASSERT_FALSE(other);
  EXPECT_TRUE(network_failure(other.error())) << other.error();
  EXPECT_EQ(kept_record().at("email"), kAnn);
}

TEST_F(ProductsOffline, NothingKeptFailsAsBefore) {
  sign_in_as(kAnn);
  stop_server();
  const auto r = products();
  ASSERT_FALSE(r);
  EXPECT_TRUE(network_failure(r.error())) << r.error();
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(ProductsOffline, SigningOutForgetsTheKeptList) {
  sign_in_as(kAnn);
  ASSERT_TRUE(products());
  ASSERT_TRUE(fs::exists(kept));
  ASSERT_TRUE(app.call("sign_out"));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(session_file));
}

TEST_F(ProductsOffline, OtherFailuresAreNeverAnsweredFromTheKeptList) {
  sign_in_as(kAnn);
  ASSERT_TRUE(products());
  const struct {
    int status;
    std::string body;
    std::string error;  // empty: any failure that is not the network's
  } cases[] = {
      {500, R"({"detail":{"message":"the catalogue is being rebuilt"}})", "the catalogue is being rebuilt"},
      {200, R"({"products":[)", ""},
      {401, R"({"detail":{"message":"the session has ended: sign in again"}})",
       "the session has ended: sign in again"},
  };
  for (const auto& c : cases) {
    maker->next_answer("/v1/products", c.status, c.body);
    const auto r = products();
    ASSERT_FALSE(r) << c.status;
    if (c.error.empty()) {
      EXPECT_FALSE(network_failure(r.error())) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(kept_record().at("answer"), kCatalogue) << c.status;
  }
}

TEST_F(ProductsOffline, DamagedOrForeignFileIsIgnoredAndReplacedByTheNextGoodAnswer) {
  sign_in_as(kAnn);
  write_file(kept, R"({"server":")");
  ASSERT_TRUE(products());
  const Json good = kept_record();
  EXPECT_EQ(good.at("answer"), kCatalogue);

  stop_server();
  Json other_server = good;
  other_server["server"] = "http://127.0.0.1:1";
  Json local_time = good;
  local_time["saved"] = "2026-03-02T10:00:00+03:00";
  std::string twice_answer = core::dump_compact(good);
  twice_answer.insert(twice_answer.size() - 1, R"(,"answer":{})");
  const fs::path elsewhere = dir.path() / "elsewhere.json";
  write_file(elsewhere, core::dump_compact(good));
  const struct {
    const char* what;
    std::optional<std::string> bytes;  // nothing: a link to a good record elsewhere
  } cases[] = {
      {"not JSON", "catalogue"},
      {"cut short", core::dump_compact(good).substr(0, 40)},
      {"no object", "[]"},
      {"no answer",
       R"({"server":")" + address + R"(","email":"ann@example.com","saved":"2026-03-02T10:00:00Z"})"},
      {"answer given twice", twice_answer},
      {"another server", core::dump_compact(other_server)},
      {"a time in another form", core::dump_compact(local_time)},
      {"invalid UTF-8", "{\"server\":\"\xff\"}"},
      {"a link", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(kept);
    if (c.bytes) {
      write_file(kept, *c.bytes);
    } else {
      fs::create_symlink(elsewhere, kept);
    }
    const auto r = products();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(network_failure(r.error())) << c.what << ": " << r.error();
  }

  // The same record, whole and in place, answers.
  fs::remove(kept);
  write_file(kept, core::dump_compact(good));
  const auto r = products();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("offline").at("saved"), good.at("saved"));
}

}  // namespace
}  // namespace vpm::test
