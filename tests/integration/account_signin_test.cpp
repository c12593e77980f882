// Sign-in, sign-out and the request helper against the local maker's server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/limits.hpp"
#include "manager/account/account.hpp"
#include "manager/api/api_client.hpp"
#include "support/invoke.hpp"
#include "support/maker_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// MatchesRegex must match the whole message, and .+ demands a cause between the parentheses.
const char* const kNetworkFailurePattern = "cannot reach the Vessik server \\(.+\\)";

class Account : public ::testing::Test {
 protected:
  void SetUp() override { server_.control("POST", "/test/reset"); }
  // The limits outlive the fixture, so the defaults go back here; TearDown runs even when a fatal
  // assertion ended the test body early.
  void TearDown() override { core::limits() = core::Limits{}; }

  EnvMap env(const std::string& server) const { return app_.env({{"ZQM_SERVER", server}}); }
  EnvMap env() const { return app_.env(); }

  // Puts a session in place without signing in, so a test can start from a token the server never
  // issued. The folder is made first because ofstream creates no directories.
  void store_session(const std::string& token) {
    std::filesystem::create_directories(session_.parent_path());
    std::ofstream(session_) << R"({"server":")" << server_.url() << R"(","email":"a@b.co","token":")" << token
                            << R"("})";
  }
  // An unreadable file gives "<missing>", which then shows up in the failed comparison.
  std::string session_text() const { return core::read_file(session_).value_or("<missing>"); }

  // The command table in this process, for the cases that shorten the time limits.
  commands::Outcome call(const std::string& name, const Json& args = Json::object()) {
    return app_.call(name, args);
  }

  // The order of these members matters: session_ is built from dir_, and app_ takes the server's
  // address and the session path. Destruction runs in reverse, so app_ goes before the server and
  // folder it was given.
  MakerServer server_;
  TempDir dir_;
  // In a folder that does not exist yet: signing in creates it.
  std::filesystem::path session_ = dir_.path() / "account/session.json";
  TestApp app_{{.env = {{"ZQM_SERVER", server_.url()},
                        {"ZQM_SESSION_FILE", session_.string()},
                        {"HOME", dir_.path().string()}}}};
};

TEST_F(Account, SignInWithTheMailedCodeThenSignOut) {
  const std::string email = "Ann.Lee@Example.com";
  auto sent = invoke("send_code", {{"email", email}}, env());
  ASSERT_TRUE(sent.ok()) << sent.err;
  EXPECT_EQ(sent.result(), nullptr);
  const auto start = server_.last_request("/v1/auth/start");
  // The address goes out as typed, capitals included; the application does not lowercase it before
  // sending.
  EXPECT_EQ(start.at("body"), R"({"email":"Ann.Lee@Example.com"})");

  // A call without the code never reaches the server.
  EXPECT_FALSE(invoke("sign_in", {{"email", email}}, env()).ok());
  EXPECT_EQ(server_.request_count("/v1/auth/verify"), 0);

  const std::string code = server_.code_for(email);
  ASSERT_EQ(code.size(), 6u);
  auto signed_in = invoke("sign_in", {{"email", email}, {"code", code}}, env());
  ASSERT_TRUE(signed_in.ok()) << signed_in.err;
  // The server's form of the address is the one kept and shown.
  EXPECT_EQ(signed_in.result(), "ann.lee@example.com");
  const auto verify = server_.last_request("/v1/auth/verify");
  EXPECT_EQ(verify.at("body"), R"({"email":"Ann.Lee@Example.com","code":")" + code + R"("})");

  const auto stored = core::parse_json(session_text());
  ASSERT_TRUE(stored) << session_text();
  ASSERT_TRUE(stored->at("token").is_string());
  const std::string token = stored->at("token").get<std::string>();
  // The server picks the token, so it is read from the file first and then placed in the exact
  // text expected. Comparing text rather than parsed JSON also pins the key order and rules out
  // extra keys or spaces.
  EXPECT_EQ(session_text(), R"({"server":")" + server_.url() +
                                R"(","email":"ann.lee@example.com","token":")" + token + R"("})");
  struct stat info {};
  ASSERT_EQ(stat(session_.c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets only the owner read or write the token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto state = invoke("state", {}, env());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.result().at("signed_in"), true);
  EXPECT_EQ(state.result().at("email"), "ann.lee@example.com");
  EXPECT_EQ(state.result().at("server"), server_.url());

  auto signed_out = invoke("sign_out", {}, env());
  ASSERT_TRUE(signed_out.ok());
  EXPECT_EQ(signed_out.result(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(session_));
  EXPECT_EQ(server_.request_count("/v1/auth/logout"), 1);
  // The token was saved in a variable earlier because the session file is gone by now.
  EXPECT_EQ(server_.last_request("/v1/auth/logout").at("headers").at("Authorization"), "Bearer " + token);
  // The token is gone on the server too.
  EXPECT_EQ(account::request("GET", "/v1/products", token),
            std::unexpected(std::string("the session has ended: sign in again")));

  auto after = invoke("state", {}, env());
  EXPECT_EQ(after.result().at("signed_in"), false);
  EXPECT_EQ(after.result().at("email"), nullptr);
}

TEST_F(Account, RefusalsPassThroughAndWriteNothing) {
  // A session already on disk lets the final comparison catch both an overwritten and a deleted
  // file.
  store_session("earlier");
  const std::string before = session_text();
  auto empty = invoke("send_code", {{"email", ""}}, env());
  EXPECT_EQ(empty.error(), "not an e-mail address");
  // The empty address did reach the server, so the refusal above is passed on and not made up by a
  // local check.
  EXPECT_EQ(server_.last_request("/v1/auth/start").at("body"), R"({"email":""})");

  ASSERT_TRUE(invoke("send_code", {{"email", "b@c.de"}}, env()).ok());
  const std::string code = server_.code_for("b@c.de");
  // Guarantees a code that differs from the issued one: if the server gave 000000, 111111 is sent
  // instead.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(invoke("sign_in", {{"email", "b@c.de"}, {"code", wrong}}, env()).error(), "wrong code");
  EXPECT_EQ(session_text(), before);
}

TEST_F(Account, AnAnswerWithoutATextTokenIsRefused) {
  store_session("earlier");
  const std::string before = session_text();
  // In turn: no token, a number, null, an array and a bare string. The last two are valid JSON but
  // not objects, so a token can't simply be looked up by key.
  for (const char* body : {R"({"email": "a@b.co"})", R"({"token": 5, "email": "a@b.co"})",
                           R"({"token": null})", R"(["token"])", R"("token")"}) {
    server_.next_answer("/v1/auth/verify", 200, body);
    EXPECT_EQ(invoke("sign_in", {{"email", "a@b.co"}, {"code", "123456"}}, env()).error(), "no token")
        << body;
    EXPECT_EQ(session_text(), before) << body;
  }
}

TEST_F(Account, WithoutAnEmailInTheAnswerTheArgumentIsKept) {
  // An email that is not text counts as absent. The argument is then kept unchanged, with its
  // capitals and outer spaces.
  server_.next_answer("/v1/auth/verify", 200, R"({"token": "T1", "email": 7})");
  auto signed_in = invoke("sign_in", {{"email", " Mixed@Case.io "}, {"code", "1"}}, env());
  ASSERT_TRUE(signed_in.ok()) << signed_in.err;
  EXPECT_EQ(signed_in.result(), " Mixed@Case.io ");
  EXPECT_EQ(session_text(),
            R"({"server":")" + server_.url() + R"(","email":" Mixed@Case.io ","token":"T1"})");
}

TEST_F(Account, SignOutWithoutASessionSendsNothing) {
  auto out = invoke("sign_out", {}, env());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.result(), nullptr);
  // With no stored token there is no session to end on the server, yet the command still succeeds.
  EXPECT_EQ(server_.request_count("/v1/auth/logout"), 0);
  EXPECT_FALSE(std::filesystem::exists(session_));
}

TEST_F(Account, SignOutEndsHereWhenTheServerDoesNotAnswer) {
  // Only this limit ends the wait for an answer that hangs. It is set in this process, so the
  // command has to go through call to see it.
  core::limits().request = std::chrono::milliseconds(300);
  store_session(server_.token_for("a@b.co"));
  server_.next_answer("/v1/auth/logout", 200, "{}", "application/json", "hang");
  EXPECT_EQ(call("sign_out"), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(session_));
  // The request did go out, so the local sign-out did not just skip the server.
  EXPECT_EQ(server_.request_count("/v1/auth/logout"), 1);
}

TEST_F(Account, SilenceEndsWithTheTimeOutNamed) {
  core::limits().request = std::chrono::milliseconds(300);
  server_.next_answer("/v1/auth/start", 200, "{}", "application/json", "hang");
  auto outcome = call("send_code", {{"email", "a@b.co"}});
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), MatchesRegex(kNetworkFailurePattern));
  // The pattern accepts any cause, so this check makes sure that the time limit is the one
  // reported.
  EXPECT_THAT(outcome.error(), HasSubstr("timed out"));
}

TEST_F(Account, ARefusedTokenSignsOutButAnUnauthenticatedRefusalDoesNot) {
  store_session("revoked-or-never-issued");
  // Signing in sends no session token, so a 401 here says nothing about the stored session and the
  // file must stay. The later 401 refuses the stored token itself, and that removes the file.
  server_.next_answer("/v1/auth/verify", 401, R"({"detail": {"message": "who are you"}})");
  EXPECT_EQ(call("sign_in", {{"email", "a@b.co"}, {"code", "123456"}}),
            std::unexpected(std::string("who are you")));
  EXPECT_TRUE(std::filesystem::exists(session_));

  EXPECT_EQ(account::request("GET", "/v1/products", "revoked-or-never-issued"),
            std::unexpected(std::string("the session has ended: sign in again")));
  EXPECT_FALSE(std::filesystem::exists(session_));
  EXPECT_EQ(call("state")->at("signed_in"), false);
}

TEST_F(Account, TrailingSlashesOfTheServerSettingGiveOneSlash) {
  for (const std::string suffix : {"/", "//"}) {
    const int before = server_.request_count("/v1/auth/start");
    auto sent = invoke("send_code", {{"email", "a@b.co"}}, env(server_.url() + suffix));
    ASSERT_TRUE(sent.ok()) << suffix << ": " << sent.error();
    // The count is kept per path. Plain joining would turn the setting's "/" and the path's
    // "/v1/auth/start" into "//v1/auth/start", and the count for the right path would not rise.
    EXPECT_EQ(server_.request_count("/v1/auth/start"), before + 1) << suffix;
  }
}

TEST(AccountTls, AnUntrustedCertificateIsRefused) {
  MakerServer::Options options;
  options.tls = true;
  MakerServer server(options);
  ASSERT_TRUE(server.url().starts_with("https://"));
  TempDir dir;
  const TestApp app(
      {.env = {{"ZQM_SERVER", server.url()}, {"ZQM_SESSION_FILE", (dir.path() / "s.json").string()}}});
  auto sent = app.invoke("send_code", {{"email", "a@b.co"}});
  EXPECT_EQ(sent.status, 1);
  EXPECT_THAT(sent.error(), MatchesRegex(kNetworkFailurePattern));
  // Other network failures, such as a refused connection, would fit the pattern too; this word
  // shows that the certificate was the cause.
  EXPECT_THAT(sent.error(), HasSubstr("certificate"));
}

}  // namespace
}  // namespace vpm::test
