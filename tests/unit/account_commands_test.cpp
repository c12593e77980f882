// state and open_site through the real command table, with a platform whose
// computer name and browser opener the test controls.

#include <gtest/gtest.h>

#include <fstream>

#include "core/version.hpp"
#include "manager/selfupdate/update_note.hpp"
#include "manager/site/browser.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm {
namespace {

// Replaces the two calls that would depend on the machine or start a browser; the rest is
// inherited from LinuxPlatform. An empty `name` plays a computer that reports none.
class ScriptedPlatform : public platform::LinuxPlatform {
 public:
  std::optional<std::string> name;
  bool opener_works = true;
  std::vector<std::string> opened;

  std::optional<std::string> computer_name() override { return name; }
  bool open_url(const std::string& url) override {
    // Recorded before the result is chosen, so an address is kept even when the opener is set to
    // fail.
    opened.push_back(url);
    return opener_works;
  }
};

// The order of the members matters: app_ is built from dir_, platform_ and events_, so it comes
// last. It is also destroyed first, which restores the environment while the folder still exists.
class Commands : public ::testing::Test {
 protected:
  commands::Outcome call(const std::string& name, const Json& args = Json::object()) {
    return app_.call(name, args);
  }

  test::TempDir dir_;
  test::EventRecorder events_;
  ScriptedPlatform platform_;
  // COMPUTERNAME and HOSTNAME are removed so that the machine's own values cannot show up as the
  // computer's name. HOME is not named, so TestApp supplies a cache folder of its own.
  test::TestApp app_{{.env = {{"ZQM_SESSION_FILE", (dir_.path() / "session.json").string()},
                              {"ZQM_SERVER", "http://127.0.0.1:9/"},
                              {"COMPUTERNAME", std::nullopt},
                              {"HOSTNAME", std::nullopt}},
                      .platform = &platform_,
                      .sink = &events_}};
};

TEST_F(Commands, StateWithoutASession) {
  platform_.name = "Studio";
  auto answer = call("state");
  ASSERT_TRUE(answer) << answer.error();
  // The whole object is compared, so an additional field such as "updated_to" would fail the test
  // too. The server's address comes back exactly as set, with its slash.
  Json expected = {{"signed_in", false},
                   {"email", nullptr},
                   {"computer", "Studio"},
                   {"server", "http://127.0.0.1:9/"},
                   {"version", std::string(core::app_version())},
                   {"platform", "macos"},
                   {"formats", {"vst3", "au"}},
                   {"packaged", false}};
  EXPECT_EQ(*answer, expected);
}

// The answer names the new version when the note holds the running version, here followed by a
// newline. Another version or an empty note gives nothing to tell, yet the note is removed in
// those cases as well.
TEST_F(Commands, StateTellsTheVersionOfAJustDoneSelfUpdateOnce) {
  test::ScopedEnv home("HOME", dir_.path().c_str());
  const auto note = selfupdate::update_note_path();
  // Stops the test before it writes anything if the note would land outside the temporary folder.
  ASSERT_TRUE(note.string().starts_with(dir_.path().string()));
  // [what the note says, what the first answer tells]
  for (const auto& [written, told] : {std::pair<std::string, Json>{std::string(core::app_version()) + "\n",
                                                                   std::string(core::app_version())},
                                      {"0.0.1\n", nullptr},
                                      {"", nullptr}}) {
    ASSERT_TRUE(selfupdate::leave_update_note("x"));
    // Replaces the text left by the call above with that of the case.
    std::ofstream(note, std::ios::trunc) << written;
    const auto first = call("state");
    ASSERT_TRUE(first) << first.error();
    // The default makes a missing key equal to null, which is what the last two cases expect.
    EXPECT_EQ(first->value("updated_to", Json(nullptr)), told) << written;
    EXPECT_FALSE(std::filesystem::exists(note)) << written;
    // The first answer used up the note, so the second must not have the key at all.
    EXPECT_FALSE(call("state")->contains("updated_to")) << written;
  }
}

// A session belongs to the exact text of the server's address. The stored one ends in a slash, so
// the same address without it counts as another server and the user appears signed out.
TEST_F(Commands, StateReadsTheSessionForThisServerOnly) {
  std::ofstream(dir_.path() / "session.json")
      << R"({"server":"http://127.0.0.1:9/","email":"Ann@b.c","token":"t"})";
  auto here = call("state");
  ASSERT_TRUE(here);
  EXPECT_EQ(here->at("signed_in"), true);
  EXPECT_EQ(here->at("email"), "Ann@b.c");

  // Changed behind app_'s back, but ZQM_SERVER is among the variables it was given, so its
  // destructor still restores the earlier value.
  test::set_env("ZQM_SERVER", "http://127.0.0.1:9");
  auto elsewhere = call("state");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->at("signed_in"), false);
  EXPECT_EQ(elsewhere->at("email"), nullptr);
  EXPECT_EQ(elsewhere->at("server"), "http://127.0.0.1:9");
}

// The platform's name is trimmed and wins unless blank; then come COMPUTERNAME, HOSTNAME and the
// fixed word "computer". A variable that is unset or not valid UTF-8 is passed over, but one set
// to empty ends the search: with COMPUTERNAME "" and HOSTNAME "host" the answer is "", not "host".
TEST_F(Commands, ComputerNameFallsBackThroughTheEnvironment) {
  struct Case {
    std::optional<std::string> tool;
    const char* computername;
    const char* hostname;
    std::string expected;
  } cases[] = {
      {"  Studio Mac\n", "box", "host", "Studio Mac"},
      {" \n", "box", "host", "box"},
      {std::nullopt, "box", "host", "box"},
      {std::nullopt, "", "host", ""},
      {std::nullopt, "bad\xFF", "host", "host"},
      {std::nullopt, nullptr, "host", "host"},
      {std::nullopt, nullptr, "", ""},
      {std::nullopt, "bad\xFF", "bad\xFE", "computer"},
      {std::nullopt, nullptr, nullptr, "computer"},
  };
  for (const auto& c : cases) {
    platform_.name = c.tool;
    test::set_env("COMPUTERNAME", c.computername);
    test::set_env("HOSTNAME", c.hostname);
    auto answer = call("state");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("computer"), c.expected) << c.tool.value_or("(no tool)");
  }
}

// The cases fix that the first two letters decide, in either case: "RU", "ru-RU" and even "rus"
// give the Russian page, while "r", "" and "de" give the default one. The page's name is not
// simply its file name, since "terms" in Russian is oferta.html and "payment" is a fragment of the
// home page.
TEST_F(Commands, OpenSiteChoosesThePageInTheWindowsLanguage) {
  struct Case {
    const char* page;
    const char* lang;
    const char* path;
  } cases[] = {
      {"privacy", "ru", "/ru/privacy.html"},
      {"privacy", "RU", "/ru/privacy.html"},
      {"privacy", "ru-RU", "/ru/privacy.html"},
      {"privacy", "en", "/privacy.html"},
      {"privacy", "de", "/privacy.html"},
      {"privacy", "", "/privacy.html"},
      {"privacy", "r", "/privacy.html"},
      {"privacy", "rus", "/ru/privacy.html"},
      {"home", "ru", "/ru/"},
      {"home", "en", "/"},
      {"terms", "ru", "/ru/oferta.html"},
      {"terms", "en", "/terms.html"},
      {"payment", "ru", "/ru/#payment"},
      {"payment", "en", "/#payment"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the size check below counts the addresses of this call alone.
    platform_.opened.clear();
    auto answer = call("open_site", {{"page", c.page}, {"lang", c.lang}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    ASSERT_EQ(platform_.opened.size(), 1u);
    EXPECT_EQ(platform_.opened[0], std::string("https://vessik.com") + c.path) << c.page << " " << c.lang;
  }
}

// Names must match exactly: a capital letter or a trailing space is refused, and so is "oferta",
// which is part of a file name and not a page.
TEST_F(Commands, OpenSiteRefusesUnknownPagesWithoutStartingAnything) {
  for (const char* page : {"Privacy", "", "privacy ", "oferta"}) {
    EXPECT_EQ(call("open_site", {{"page", page}, {"lang", "en"}}),
              std::unexpected(std::string("no such page")));
  }
  EXPECT_TRUE(platform_.opened.empty());
}

// The user gets the full address to open by hand. The second check calls the helper directly and
// shows that the text is the fixed prefix followed by whatever address was passed.
TEST_F(Commands, OpenSiteReportsTheOpenersFailureWithTheAddress) {
  platform_.opener_works = false;
  EXPECT_EQ(call("open_site", {{"page", "terms"}, {"lang", "ru"}}),
            std::unexpected(
                "cannot open the browser; open this address yourself: https://vessik.com/ru/oferta.html"));
  EXPECT_EQ(site::open_in_browser(platform_, "https://example.org/x"),
            std::unexpected(std::string(site::kOpenerFailure) + "https://example.org/x"));
}

}  // namespace
}  // namespace vpm
