/*
 * Runs the products command against a local server and real plug-in folders, and checks how the
 * catalogue is joined with the versions found on disk. Each test writes a session file, usually
 * sets the server's catalogue, places bundles and then compares the JSON that comes back. Signing
 * in has to come before the call, because without a session for the same server address the
 * command stops before it sends any request. The server also counts and records requests, which
 * shows what was really asked for.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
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

// A bundle whose Info.plist names the version, written by the property-list library.
void make_bundle(const fs::path& bundle, const char* version, bool binary = false) {
  plist_t dict = plist_new_dict();
  // The dictionary takes over the string node, so freeing dict at the end releases both.
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version));
  char* data = nullptr;
  std::uint32_t length = 0;
  if (binary) {
    plist_to_bin(dict, &data, &length);
  } else {
    plist_to_xml(dict, &data, &length);
  }
  // The length is passed because a binary list may contain zero bytes that would cut a C string
  // short.
  write_file(bundle / "Contents/Info.plist", std::string(data, length));
  // Each format's buffer goes back through its own release function.
  binary ? plist_to_bin_free(data) : plist_to_xml_free(data);
  plist_free(dict);
}

std::string header(const Json& request, const std::string& lower_name) {
  // HTTP header names ignore case, so the name received is lowered before comparing; lower_name
  // must already be in lower case. A header that is missing gives an empty string.
  for (const auto& [name, value] : request.at("headers").items()) {
    if (core::ascii_lower(name) == lower_name && value.is_string()) return value.get<std::string>();
  }
  return "";
}

// A signed-in user with their own plug-in folders, against a fresh local server.
class Products : public ::testing::Test {
 protected:
  // server and home stand before app because its environment is built from their address and
  // paths.
  MakerServer server;
  TempDir home;
  fs::path vst3 = home.path() / "plugins/VST3";
  fs::path au = home.path() / "plugins/Components";
  fs::path session_file = home.path() / "session.json";

  void SetUp() override {
    fs::create_directories(vst3);
    fs::create_directories(au);
  }

  // Kept so that a test can compare it with the Authorization header the server received.
  std::string token;

  void sign_in(const std::string& server_address) {
    // The token always comes from the running server. Passing another address therefore makes a
    // session that is wrong in its address alone.
    token = server.token_for(kEmail);
    Json session = Json::object();
    session["server"] = server_address;
    session["email"] = kEmail;
    session["token"] = token;
    write_file(session_file, core::dump_compact(session));
  }

  TestApp app{{.env = {{"HOME", home.path().string()},
                       {"ZQM_SERVER", server.url()},
                       {"ZQM_SESSION_FILE", session_file.string()},
                       {"ZQM_VST3_DIR", vst3.string()},
                       {"ZQM_AU_DIR", au.string()},
                       {"ZQM_RETRY_PAUSE_MS", "5"}}}};

  EnvMap env() const { return app.env(); }

  void serve_catalogue(const std::string& answer) {
    server.control("POST", "/test/catalogue", json_of(answer));
  }

  InvokeResult products() const { return invoke("products", Json::object(), env()); }
};

TEST_F(Products, WithoutSessionFailsAndAsksNothing) {
  // No session file, then one tied to another server address.
  for (const bool stale : {false, true}) {
    // The first round must run before any session file exists, as the file written here stays.
    if (stale) sign_in("http://127.0.0.1:1");
    const auto r = products();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.error(), "sign in first") << "stale session: " << stale;
  }
  // The stale session led to no request either, so its token was not sent.
  EXPECT_EQ(server.request_count("/v1/products"), 0);
}

TEST_F(Products, MalformedCataloguesGiveEmptyListsOrDefaults) {
  sign_in(server.url());
  // Compared as text, so the order of the members counts as well as their values.
  const std::string defaults = R"({"id":"","name":"","description":"","category":"","free":false,)"
                               R"("installed":{"vst3":null,"au":null},"latest":null,"history":[]})";
  const struct {
    const char* what;
    std::string answer;
    std::string products;
  } cases[] = {
      {"empty list", R"({"products":[]})", "[]"},
      {"no products member", R"({"catalogue":[{"id":"Fizz"}]})", "[]"},
      {"products no array", R"({"products":{"id":"Fizz"}})", "[]"},
      {"answer no object", R"([{"id":"Fizz"}])", "[]"},
      {"an entry that is no object", R"({"products":[42,{"id":"Fizz"}]})",
       "[" + defaults +
           R"(,{"id":"Fizz","name":"Fizz","description":"","category":"","free":false,)"
           R"("installed":{"vst3":null,"au":null},"latest":null,"history":[]}])"},
  };
  // A catalogue of the wrong shape is a success with no products. Inside a proper array, an entry
  // such as 42 is not dropped but becomes a product made of defaults, and an entry with only an id
  // uses it as its name.
  for (const auto& c : cases) {
    serve_catalogue(c.answer);
    const auto r = products();
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.err;
    EXPECT_EQ(r.result().at("email"), kEmail) << c.what;
    EXPECT_EQ(core::dump_compact(r.result().at("products")), c.products) << c.what;
  }
}

TEST_F(Products, ServerOrderAndInstalledVersionsReadAfreshOnEveryCall) {
  sign_in(server.url());
  serve_catalogue(R"({"products":[
    {"id":"Zed","name":"Zed Verb","category":"Reverb","releases":[
      {"version":"1.1.0","platform":"macos","url":"u","sha256":"s","size":1},
      {"version":"1.2.0","platform":"macos","url":"u","sha256":"s","size":1}]},
    {"id":"Alpha","category":"Equalizers","free":true},
    {"id":"Fizz","name":"Fizz Box","category":"Reverb"},
    {"id":"Mid","category":"Equalizers"},
    {"id":"Alpha","category":"Equalizers","free":true}]})");
  make_bundle(vst3 / "Zed.vst3", "1.2.0");
  // The binary form has to be read as well as the XML one.
  make_bundle(au / "Zed.component", "1.1.0", /*binary=*/true);
  // This bundle has no Info.plist, so its version can only come from moduleinfo.json.
  write_file(au / "Alpha.component/Contents/Resources/moduleinfo.json", R"({"Version": "0.9.1"})");
  // The target does not exist; a link is reported as "dev" without a version being read through
  // it.
  fs::create_directory_symlink(home.path() / "src/Fizz.vst3", vst3 / "Fizz.vst3");
  make_bundle(au / "Fizz Box.component", "9.9.9");  // named after the display name: not Fizz's

  const auto first = products();
  ASSERT_TRUE(first.ok()) << first.err;
  const auto& list = first.result().at("products");
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p.at("id"));
  // The server's order is kept without sorting, and the repeated Alpha stays in the list twice.
  EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "Alpha", "Fizz", "Mid", "Alpha"}));
  EXPECT_EQ(list[0].at("installed"), json_of(R"({"vst3":"1.2.0","au":"1.1.0"})"));
  // The latest release is the first one listed, not the highest number: 1.1.0 stands before 1.2.0
  // in the catalogue.
  EXPECT_EQ(list[0].at("latest").at("version"), "1.1.0");
  EXPECT_EQ(list[1].at("installed"), json_of(R"({"vst3":null,"au":"0.9.1"})"));
  EXPECT_EQ(list[2].at("installed"), json_of(R"({"vst3":"dev","au":null})"));
  EXPECT_EQ(list[3].at("installed"), json_of(R"({"vst3":null,"au":null})"));
  EXPECT_EQ(list[4], list[1]);
  const auto request = server.last_request("/v1/products");
  EXPECT_EQ(request.at("method"), "GET");
  EXPECT_EQ(header(request, "authorization"), "Bearer " + token);

  // Same server, same disk: the same answer. Then the disk changes and so does the answer.
  const auto second = products();
  ASSERT_TRUE(second.ok()) << second.err;
  EXPECT_EQ(core::dump_compact(second.result()), core::dump_compact(first.result()));
  // A result that tests true would be a failure to remove.
  ASSERT_FALSE(core::remove_tree(vst3 / "Zed.vst3"));
  make_bundle(au / "Mid.component", "2.0.0");
  const auto third = products();
  ASSERT_TRUE(third.ok()) << third.err;
  // Only the VST3 version is gone; the AU bundle of the same product still reports 1.1.0.
  EXPECT_EQ(third.result().at("products")[0].at("installed"), json_of(R"({"vst3":null,"au":"1.1.0"})"));
  EXPECT_EQ(third.result().at("products")[3].at("installed"), json_of(R"({"vst3":null,"au":"2.0.0"})"));
  // One request for each of the three calls: an earlier answer is not reused while the server can
  // be reached.
  EXPECT_EQ(server.request_count("/v1/products"), 3);
}

// No catalogue is set here, so the server answers with its own, which has to match the sample file
// entry by entry.
TEST_F(Products, SampleCatalogueComesThroughInTheServersOrder) {
  sign_in(server.url());
  const auto data = core::read_file(fs::path(VPM_SOURCE_DIR) / "data/catalogue.json");
  ASSERT_TRUE(data);
  const auto sample = json_of(*data).at("products");
  const auto r = products();
  ASSERT_TRUE(r.ok()) << r.err;
  const auto& list = r.result().at("products");
  ASSERT_EQ(list.size(), sample.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& entry = sample[i];
    EXPECT_EQ(list[i].at("id"), entry.at("id"));
    std::vector<std::string> versions;
    // An entry may have no releases at all, which counts as an empty list.
    for (const auto& release : entry.value("releases", Json::array())) {
      if (release.at("platform") == "macos") versions.push_back(release.at("version"));
    }
    std::vector<std::string> listed;
    for (const auto& release : list[i].at("history")) listed.push_back(release.at("version"));
    EXPECT_EQ(listed, versions) << entry.at("id");
    // There is a latest release exactly when at least one is for macos.
    EXPECT_EQ(list[i].at("latest").is_null(), versions.empty()) << entry.at("id");
  }
}

TEST_F(Products, ServerErrorTextPassesThrough) {
  sign_in(server.url());
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, R"({"detail":{"message":"the catalogue is being rebuilt"}})", "the catalogue is being rebuilt"},
      {503, "", "server error 503"},
  };
  for (const auto& c : cases) {
    // A gateway's 503 is tried again: the text is the last try's.
    const int tries = c.status == 503 ? core::Limits{}.attempts : 1;
    // One answer is queued for every try. With fewer, a later try would get the normal catalogue
    // and the command would succeed.
    for (int i = 0; i < tries; ++i) server.next_answer("/v1/products", c.status, c.body);
    const auto r = products();
    EXPECT_EQ(r.status, 1) << r.err;
    // With an empty body there is no message to pass on, so the text is built from the status, as
    // in "server error 503".
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace vpm::test
