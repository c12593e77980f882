// The session token is a credential: no answer, error text, event or console
// output of any command may carry it, whatever the server answers. Every command
// runs signed in, in a child process, against the local maker's server; the
// browser opener is a script that records the address it was handed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/invoke.hpp"
#include "support/maker_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;

class Secrets : public ::testing::Test {
 protected:
  MakerServer server;
  TempDir home;
  fs::path session_file = home.path() / "session.json";
  fs::path bin = home.path() / "bin";
  fs::path opened = home.path() / "opened.txt";
  std::string token;

  void SetUp() override {
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }

  void sign_in() {
    token = server.token_for(kEmail);
    write_file(session_file,
               core::dump_compact(Json{{"server", server.url()}, {"email", kEmail}, {"token", token}}));
  }

  TestApp app{{.env = {{"HOME", home.path().string()},
                       {"PATH", bin.string() + ":/usr/bin:/bin"},
                       {"ZQM_SERVER", server.url()},
                       {"ZQM_SESSION_FILE", session_file.string()},
                       {"ZQM_VST3_DIR", (home.path() / "VST3").string()},
                       {"ZQM_AU_DIR", (home.path() / "Components").string()}}}};

  EnvMap env() const { return app.env(); }

  // Everything the run showed: its answer line, its events and its console.
  std::string everything(const InvokeResult& r) const {
    std::string all = core::dump_compact(r.out) + "\n" + r.err;
    for (const auto& event : r.events) all += core::dump_compact(event);
    return all;
  }
};

TEST_F(Secrets, NoCommandShowsTheSessionToken) {
  sign_in();
  const Json release = {{"version", "9.9.9"},
                        {"platform", "macos"},
                        {"url", server.url() + "/files/none.zip?status=404"},
                        {"sha256", std::string(64, '0')},
                        {"size", 10},
                        {"notes", ""},
                        {"created", 0}};
  const std::vector<std::pair<std::string, Json>> calls = {
      {"state", Json::object()},
      {"products", Json::object()},
      {"install", {{"product", "Contour"}, {"release", release}}},
      {"uninstall", {{"product", "Contour"}}},
      {"prefs_files", {{"product", "Contour"}, {"name", "Contour"}}},
      {"delete_prefs", {{"product", "Contour"}, {"name", "Contour"}}},
      {"app_update", Json::object()},
      {"can_self_update", Json::object()},
      {"self_update", Json::object()},
      {"download_app", Json::object()},
      {"open_site", {{"page", "account"}, {"lang", "en"}}},
      {"send_code", {{"email", kEmail}}},
  };
  // Each call as the server answers normally, then with errors that could echo a request.
  const std::vector<std::pair<int, std::string>> answers = {
      {0, ""},
      {500, "oops"},
      {400, R"({"detail":{"message":"bad request"}})"},
      {200, "not json"},
  };
  for (const auto& [status, body] : answers) {
    for (const auto& [name, args] : calls) {
      if (status != 0) {
        server.control("POST", "/test/reset");
        for (const char* path : {"/v1/products", "/v1/app", "/v1/auth/start", "/files/none.zip"}) {
          server.next_answer(path, status, body);
        }
      }
      const auto r = invoke(name, args, env());
      EXPECT_EQ(everything(r).find(token), std::string::npos)
          << name << " / " << status << ": " << everything(r);
    }
  }
  EXPECT_EQ(read_back(opened).find(token), std::string::npos) << read_back(opened);

  // Signing out sends the token to the server once and shows it nowhere.
  const auto out = invoke("sign_out", Json::object(), env());
  EXPECT_EQ(everything(out).find(token), std::string::npos) << everything(out);

  // A fresh sign-in: the new token goes to the session file only, not into the answer.
  ASSERT_TRUE(invoke("send_code", {{"email", kEmail}}, env()).ok());
  const auto in = invoke("sign_in", {{"email", kEmail}, {"code", server.code_for(kEmail)}}, env());
  ASSERT_TRUE(in.ok()) << in.err;
  const auto stored = core::parse_json(read_back(session_file));
  ASSERT_TRUE(stored && stored->contains("token"));
  const std::string fresh = stored->at("token").get<std::string>();
  EXPECT_EQ(everything(in).find(fresh), std::string::npos) << everything(in);
  const auto state = invoke("state", Json::object(), env());
  EXPECT_EQ(everything(state).find(fresh), std::string::npos) << everything(state);
}

}  // namespace
}  // namespace vpm::test
