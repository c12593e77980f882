// The two platform profiles: ZQM_PLATFORM choosing between them, the folders, formats
// and releases each one gives, the Linux profile's bundles from install to uninstall,
// and a copy of the manager that the system's package manager installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/profile.hpp"
#include "manager/account/session.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/prefs.hpp"
#include "manager/selfupdate/app_release.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "model/product.hpp"
#include "support/app_fixture.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using plugins_test::read_text;
using plugins_test::write_text;
using ::testing::HasSubstr;

using Value = std::optional<std::string>;

// Entries of a Linux VST3 bundle "<id>.vst3": the shared object and the module
// information with the version; no property list.
std::vector<ZipEntry> linux_bundle(const std::string& id, const std::string& version) {
  const auto root = id + ".vst3/";
  return {folder_entry(root),
          folder_entry(root + "Contents/"),
          folder_entry(root + "Contents/x86_64-linux/"),
          file_entry(root + "Contents/x86_64-linux/" + id + ".so",
                     "\x7f"
                     "ELF " +
                         version,
                     0755),
          folder_entry(root + "Contents/Resources/"),
          file_entry(root + "Contents/Resources/moduleinfo.json",
                     "{\n  \"Name\": \"" + id + "\",\n  \"Version\": \"" + version + "\"\n}\n")};
}

fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

TEST(PlatformProfile, TheVariableChoosesTheProfileAndAnythingElseIsRefusedByEveryCommand) {
  TempDir dir;
  struct Case {
    Value value;
    const char* platform;
    Json formats;
  };
  // This program is built for Linux, so an unset or empty variable means "linux".
  const std::vector<Case> cases = {{std::nullopt, "linux", {"vst3"}},
                                   {"", "linux", {"vst3"}},
                                   {"macos", "macos", {"vst3", "au"}},
                                   {"linux", "linux", {"vst3"}}};
  for (const auto& c : cases) {
    plugins_test::InProcessCommands commands({{"HOME", dir.path().string()}, {"ZQM_PLATFORM", c.value}});
    const auto state = commands.call("state", Json::object());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->at("platform"), c.platform) << c.value.value_or("(unset)");
    EXPECT_EQ(state->at("formats"), c.formats) << c.value.value_or("(unset)");
  }

  for (const char* other : {"windows", "Linux", "macos ", "mac"}) {
    plugins_test::InProcessCommands commands({{"HOME", dir.path().string()}, {"ZQM_PLATFORM", other}});
    for (const auto& command : commands::app_commands()) {
      const auto answer = commands.call(command.name, Json::object());
      ASSERT_FALSE(answer) << command.name << " under " << other;
      EXPECT_EQ(answer.error(),
                "ZQM_PLATFORM is \"" + std::string(other) + "\": it must be \"macos\" or \"linux\"")
          << command.name;
    }
  }
}

TEST(PlatformProfile, DefaultFoldersFollowTheProfileAndTheBaseDirectories) {
  TempDir dir;
  const auto home = dir.path() / "home";
  struct Case {
    const char* profile;
    Value home;
    Value config;
    Value data;
    fs::path session, vst3, au, support, presets;  // "" for au: no Audio Unit folder
  };
  const fs::path config = dir.path() / "cfg";
  const fs::path data = dir.path() / "share";
  const std::vector<Case> cases = {
      {"linux", home.string(), std::nullopt, std::nullopt,
       home / ".config/vessik-plugins-manager/session.json", home / ".vst3", "", home / ".config/Vessik",
       home / ".local/share/Vessik/Presets"},
      {"linux", home.string(), config.string(), data.string(), config / "vessik-plugins-manager/session.json",
       home / ".vst3", "", config / "Vessik", data / "Vessik/Presets"},
      // Empty and relative base directories are ignored, as the base directory rules say.
      {"linux", home.string(), "", "relative/share", home / ".config/vessik-plugins-manager/session.json",
       home / ".vst3", "", home / ".config/Vessik", home / ".local/share/Vessik/Presets"},
      // Without a home folder the current folder serves.
      {"linux", std::nullopt, config.string(), data.string(), config / "vessik-plugins-manager/session.json",
       "./.vst3", "", config / "Vessik", data / "Vessik/Presets"},
      {"linux", "", std::nullopt, std::nullopt, "./.config/vessik-plugins-manager/session.json", "./.vst3",
       "", "./.config/Vessik", "./.local/share/Vessik/Presets"},
      // The macOS profile's folders ignore the base directories.
      {"macos", home.string(), config.string(), data.string(),
       home / "Library/Application Support/Vessik/Plugins Manager/session.json",
       home / "Library/Audio/Plug-Ins/VST3", home / "Library/Audio/Plug-Ins/Components",
       home / "Library/Application Support/Vessik", home / "Library/Audio/Presets/Vessik"},
  };
  // The rows without a home folder write into the current folder: the test's own.
  const auto before = fs::current_path();
  fs::current_path(made(dir.path() / "cwd"));
  for (const auto& c : cases) {
    TestApp app({.env = {{"ZQM_PLATFORM", c.profile},
                         {"HOME", c.home},
                         {"USERPROFILE", std::nullopt},
                         {"XDG_CONFIG_HOME", c.config},
                         {"XDG_DATA_HOME", c.data},
                         {"ZQM_SESSION_FILE", std::nullopt},
                         {"ZQM_VST3_DIR", std::nullopt},
                         {"ZQM_AU_DIR", (dir.path() / "au").string()}}});
    const std::string where = std::string(c.profile) + " HOME=" + c.home.value_or("(unset)") +
                              " XDG_CONFIG_HOME=" + c.config.value_or("(unset)") +
                              " XDG_DATA_HOME=" + c.data.value_or("(unset)");
    EXPECT_EQ(account::session_path(), c.session) << where;
    const auto dirs = plugins::plugin_dirs();
    EXPECT_EQ(dirs.vst3, c.vst3) << where;
    // ZQM_AU_DIR counts only where there are Audio Units.
    EXPECT_EQ(dirs.au, c.au.empty() ? fs::path() : dir.path() / "au") << where;

    // The presets listing looks in the profile's support and preset folders.
    write_text(c.support / "Fizz.prefs", "x");
    write_text(c.support / "JSFX/Fizz-ui.txt", "x");
    write_text(c.presets / "Fizz/Warm.preset", "x");
    const std::vector<fs::path> expected = {c.support / "Fizz.prefs", c.support / "JSFX/Fizz-ui.txt",
                                            c.presets / "Fizz"};
    EXPECT_EQ(plugins::prefs_listing("Fizz", "Fizz"), expected) << where;
    fs::remove_all(c.support);
    fs::remove_all(c.presets);
  }
  fs::current_path(before);
}

// A release as the server lists it.
Json release(const char* version, const char* platform) {
  return {{"version", version},
          {"platform", platform},
          {"url", std::string("https://example.com/") + version + "-" + platform + ".zip"},
          {"sha256", std::string(64, 'a')},
          {"size", 1}};
}

TEST(PlatformProfile, EachProfileTakesOnlyItsOwnReleases) {
  const Json entry = {{"id", "Fizz"},
                      {"releases",
                       {release("1.2.0", "windows"), release("1.1.0", "macos"), release("1.0.0", "linux"),
                        release("0.9.0", "linux")}}};
  const Json app = {
      {"releases", {release("9.0.0", "windows"), release("8.0.0", "macos"), release("7.0.0", "linux")}}};
  for (const auto& [profile, versions, app_version] :
       {std::tuple{"macos", std::vector<std::string>{"1.1.0"}, "8.0.0"},
        std::tuple{"linux", std::vector<std::string>{"1.0.0", "0.9.0"}, "7.0.0"}}) {
    TestApp app_env({.env = {{"ZQM_PLATFORM", profile}}});
    const auto product = model::build_product(entry, {});
    std::vector<std::string> got;
    for (const auto& release : product.history) got.push_back(release.version);
    EXPECT_EQ(got, versions) << profile;
    const auto update = vpm::selfupdate::pick_app_update(app, "1.0.0");
    ASSERT_TRUE(update) << profile;
    EXPECT_EQ(update->version, app_version) << profile;
  }
}

// Install, list and uninstall under the Linux profile, against the local maker's server
// and its "linux" releases, into the default ~/.vst3.
class LinuxProfile : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path vst3_ = home_ / ".vst3";
  fs::path tmp_ = made(dir_.path() / "tmp");
  MakerServer server_;
  plugins_test::InProcessCommands commands_{{{"HOME", home_.string()},
                                             {"TMPDIR", tmp_.string()},
                                             {"ZQM_PLATFORM", "linux"},
                                             {"ZQM_SERVER", server_.url()},
                                             {"ZQM_SESSION_FILE", std::nullopt},
                                             {"XDG_CONFIG_HOME", std::nullopt},
                                             {"ZQM_VST3_DIR", std::nullopt},
                                             {"ZQM_AU_DIR", (dir_.path() / "au").string()}}};
  plugins_test::ReleaseServer releases_;

  void SetUp() override {
    ASSERT_TRUE(commands_.call("send_code", {{"email", "lin@example.com"}}));
    ASSERT_TRUE(commands_.call(
        "sign_in", {{"email", "lin@example.com"}, {"code", server_.code_for("lin@example.com")}}));
  }
  Json product(const std::string& id) {
    const auto answer = commands_.call("products", Json::object());
    EXPECT_TRUE(answer) << answer.error();
    for (const auto& p : answer->at("products")) {
      if (p.at("id") == id) return p;
    }
    ADD_FAILURE() << id << " is not listed";
    return Json();
  }
};

TEST_F(LinuxProfile, InstallsListsAndUninstallsOnlyTheVst3Bundle) {
  // The session went to the configuration folder.
  EXPECT_TRUE(fs::exists(home_ / ".config/vessik-plugins-manager/session.json"));

  const Json vise = product("Vise");
  EXPECT_EQ(vise.at("latest").at("version"), "1.10.0");
  for (const auto& release : vise.at("history"))
    EXPECT_THAT(release.at("url").get<std::string>(), HasSubstr("-linux.zip"));
  EXPECT_EQ(vise.at("installed"), (Json{{"vst3", nullptr}, {"au", nullptr}}));

  EXPECT_EQ(commands_.call("install", {{"product", "Vise"}, {"release", vise.at("latest")}}),
            Json::array({"VST3 1.10.0"}));
  EXPECT_EQ(read_text(vst3_ / "Vise.vst3/Contents/x86_64-linux/Vise.so").substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(product("Vise").at("installed"), (Json{{"vst3", "1.10.0"}, {"au", nullptr}}));
  EXPECT_EQ(commands_.platform.registry_restarts, 0);

  // An Audio Unit left in ZQM_AU_DIR is not the profile's: never listed, never removed.
  write_text(dir_.path() / "au/Vise.component/Contents/Info.plist", "x");
  EXPECT_EQ(product("Vise").at("installed").at("au"), nullptr);
  EXPECT_EQ(commands_.call("uninstall", {{"product", "Vise"}}), Json::array({"VST3 removed"}));
  EXPECT_FALSE(fs::exists(vst3_ / "Vise.vst3"));
  EXPECT_TRUE(fs::exists(dir_.path() / "au/Vise.component"));
  EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(LinuxProfile, AComponentInTheArchiveIsIgnoredAndDevelopmentLinksStay) {
  auto entries = linux_bundle("Fizz", "2.0.0");
  for (auto& entry : plugins_test::bundle_entries("Fizz.component", "2.0.0")) entries.push_back(entry);
  EXPECT_EQ(
      commands_.call("install", {{"product", "Fizz"}, {"release", releases_.release(entries, "2.0.0")}}),
      Json::array({"VST3 2.0.0"}));
  EXPECT_TRUE(fs::exists(vst3_ / "Fizz.vst3/Contents/Resources/moduleinfo.json"));
  EXPECT_FALSE(fs::exists(dir_.path() / "au/Fizz.component"));
  EXPECT_FALSE(fs::exists(home_ / "Library"));
  EXPECT_EQ(commands_.platform.registry_restarts, 0);

  // An archive with only an Audio Unit holds nothing this profile installs.
  const auto only_au = commands_.call(
      "install",
      {{"product", "Buzz"},
       {"release", releases_.release(plugins_test::bundle_entries("Buzz.component", "1.0.0"), "1.0.0")}});
  ASSERT_FALSE(only_au);
  EXPECT_EQ(only_au.error(), "the download has no Buzz plug-in");

  // A developer's link in ~/.vst3 is left alone by install and uninstall, and lists as "dev".
  fs::create_directories(dir_.path() / "dev/Ladder.vst3");
  fs::create_directory_symlink(dir_.path() / "dev/Ladder.vst3", vst3_ / "Ladder.vst3");
  EXPECT_EQ(product("Ladder").at("installed").at("vst3"), "dev");
  EXPECT_EQ(commands_.call("install", {{"product", "Ladder"}, {"release", product("Ladder").at("latest")}}),
            Json::array({"VST3: a development link, left alone"}));
  EXPECT_EQ(commands_.call("uninstall", {{"product", "Ladder"}}),
            Json::array({"VST3: a development link, left alone"}));
  EXPECT_TRUE(fs::is_symlink(vst3_ / "Ladder.vst3"));
}

TEST(PlatformProfile, ACopyInstalledByThePackageManagerNeverReplacesItself) {
  TempDir dir;
  MakerServer server;
  const auto bundle = dir.path() / "lib/Vessik Plugins Manager.app";
  write_text(bundle / "Contents/MacOS/vessik-plugins-manager", "#!/bin/sh\n");
  struct Case {
    const char* profile;
    bool marker;
    bool packaged;
  };
  for (const auto& c : {Case{"linux", true, true}, Case{"macos", true, true}, Case{"linux", false, false}}) {
    const auto marker = bundle / "Contents/Resources/system-package";
    if (c.marker) write_text(marker, "installed by the package manager\n");
    plugins_test::InProcessCommands commands({{"HOME", dir.path().string()},
                                              {"ZQM_PLATFORM", c.profile},
                                              {"ZQM_SERVER", server.url()},
                                              {"ZQM_APP_BUNDLE", bundle.string()}});
    const std::string where = std::string(c.profile) + (c.marker ? " with the marker" : " without it");
    EXPECT_EQ(commands.call("state", Json::object())->at("packaged"), c.packaged) << where;
    EXPECT_EQ(commands.call("can_self_update", Json::object()), Json(!c.packaged)) << where;
    if (c.packaged) {
      const auto applied = commands.call("self_update", Json::object());
      ASSERT_FALSE(applied) << where;
      EXPECT_EQ(applied.error(), vpm::selfupdate::kPackagedCopy) << where;
    }
    fs::remove(marker);
  }

  // Under the Linux profile a bundle this user cannot write to is the package manager's
  // too (root writes everywhere, so only an ordinary user sees this).
  if (geteuid() != 0) {
    fs::permissions(bundle, fs::perms::owner_write, fs::perm_options::remove);
    TestApp app({.env = {{"ZQM_PLATFORM", "linux"}, {"ZQM_APP_BUNDLE", bundle.string()}}});
    EXPECT_TRUE(vpm::selfupdate::installed_by_package_manager());
    EXPECT_FALSE(vpm::selfupdate::own_bundle_path());
    fs::permissions(bundle, fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace vpm::test
