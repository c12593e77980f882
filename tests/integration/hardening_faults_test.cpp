// The program against a misbehaving server and a hostile computer: answers cut
// off, huge or not UTF-8, and files where folders should be. Each case runs the
// real command in a child process (tools/invoke) against the local maker's server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "core/limits.hpp"
#include "core/text.hpp"
#include "support/invoke.hpp"
#include "support/maker_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Faults : public ::testing::Test {
 protected:
  MakerServer server;
  TempDir home;
  fs::path session_file = home.path() / "session.json";

  void sign_in() {
    Json session = Json::object();
    session["server"] = server.url();
    session["email"] = kEmail;
    session["token"] = server.token_for(kEmail);
    write_file(session_file, core::dump_compact(session));
  }

  TestApp app{{.env = {{"HOME", home.path().string()},
                       {"ZQM_SERVER", server.url()},
                       {"ZQM_SESSION_FILE", session_file.string()},
                       {"ZQM_VST3_DIR", (home.path() / "VST3").string()},
                       {"ZQM_AU_DIR", (home.path() / "Components").string()}}}};

  EnvMap env(const EnvMap& more = {}) const { return app.env(more); }
};

TEST_F(Faults, AConnectionDroppedBeforeTheAnswerIsANetworkFailure) {
  sign_in();
  // Dropped on every try (a dropped read is tried again).
  for (int i = 0; i < core::Limits{}.attempts; ++i)
    server.next_answer("/v1/products", 200, "", "application/json", "drop");
  const auto r = invoke("products", Json::object(), env({{"ZQM_RETRY_PAUSE_MS", "5"}}));
  ASSERT_EQ(r.status, 1) << r.err;
  // The fixed sentence, then the client's reason in parentheses.
  EXPECT_THAT(r.error(), EndsWith(")"));
  EXPECT_THAT(r.error(), HasSubstr(" ("));
  // The session survives a network failure.
  EXPECT_TRUE(fs::exists(session_file));
  EXPECT_TRUE(invoke("products", Json::object(), env()).ok());
}

TEST_F(Faults, AnAnswerCutOffInsideItsJsonIsAReaderError) {
  sign_in();
  // A whole HTTP answer whose body ends in the middle of the document.
  server.next_answer("/v1/products", 200, R"({"products":[{"id":"Fizz","name":"Fi)");
  const auto r = invoke("products", Json::object(), env());
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(core::valid_utf8(r.error()));
}

// The catalogue control keeps its body byte for byte, so the invalid bytes reach the client.
TEST_F(Faults, InvalidUtf8InTheServersJsonIsAClearError) {
  sign_in();
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"in a name", "{\"products\":[{\"id\":\"Fizz\",\"name\":\"Fi\xff\xfez\"}]}"},
      {"a lone continuation byte", "{\"products\":[{\"id\":\"\x80\"}]}"},
      {"an overlong slash", "{\"products\":[{\"id\":\"\xc0\xaf\"}]}"},
  };
  for (const auto& c : cases) {
    server.control_text("POST", "/test/catalogue", c.body);
    const auto r = invoke("products", Json::object(), env());
    ASSERT_EQ(r.status, 1) << c.what << ": " << r.err;
    // The reader's own description, itself clean text the page can show.
    EXPECT_FALSE(r.error().empty()) << c.what;
    EXPECT_TRUE(core::valid_utf8(r.error())) << c.what;
    EXPECT_THAT(r.error(), HasSubstr("UTF-8")) << c.what << ": " << r.error();
  }
}

TEST_F(Faults, AFiftyMegabyteCatalogueIsListedWhole) {
  sign_in();
  // 2,500 products, each with twenty releases whose notes are 1 KiB: about 50 MB of JSON.
  const std::string notes(1000, 'n');
  Json products = Json::array();
  for (int i = 0; i < 2500; ++i) {
    Json releases = Json::array();
    for (int v = 20; v > 0; --v) {
      releases.push_back({{"version", "1." + std::to_string(v) + ".0"},
                          {"platform", "macos"},
                          {"url", server.url() + "/files/p" + std::to_string(i) + ".zip"},
                          {"sha256", std::string(64, 'a')},
                          {"size", 1000 + i},
                          {"notes", notes},
                          {"created", 1765843200 - v}});
    }
    products.push_back({{"id", "P" + std::to_string(i)},
                        {"name", "Product " + std::to_string(i)},
                        {"releases", std::move(releases)}});
  }
  const std::string text = core::dump_compact(Json{{"products", std::move(products)}});
  ASSERT_GT(text.size(), 50'000'000u);
  server.control_text("POST", "/test/catalogue", text);

  const auto r = invoke("products", Json::object(), env());
  ASSERT_TRUE(r.ok()) << r.err.substr(0, 500);
  const auto& listed = r.result().at("products");
  ASSERT_EQ(listed.size(), 2500u);
  EXPECT_EQ(listed.back().at("id"), "P2499");
  EXPECT_EQ(listed.back().at("history").size(), 20u);
  EXPECT_EQ(listed.back().at("latest").at("version"), "1.20.0");
}

TEST_F(Faults, ASessionFolderThatIsAFileFailsTheSignInWithTheSystemText) {
  const fs::path blocker = home.path() / "account";
  write_file(blocker, "a file where the folder should be");
  auto e = env();
  e["ZQM_SESSION_FILE"] = (blocker / "session.json").string();

  ASSERT_TRUE(invoke("send_code", {{"email", kEmail}}, e).ok());
  const auto r = invoke("sign_in", {{"email", kEmail}, {"code", server.code_for(kEmail)}}, e);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.error(), HasSubstr("(os error 20)"));
  const auto state = invoke("state", Json::object(), e);
  ASSERT_TRUE(state.ok()) << state.err;
  EXPECT_EQ(state.result().at("signed_in"), false);
  std::ifstream in(blocker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a file where the folder should be");
}

}  // namespace
}  // namespace vpm::test
