// The uninstall command on real plug-in folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using plugins_test::write_text;

// Gives every test empty VST3 and AU folders of its own and commands that look only there.
class UninstallTest : public ::testing::Test {
 protected:
  UninstallTest() {
    fs::create_directories(vst3_);
    fs::create_directories(au_);
  }
  commands::Outcome uninstall(const std::string& product) {
    return commands_.call("uninstall", {{"product", product}});
  }
  // Writing this one file is enough to make the path a folder with contents, so its removal has to
  // go through a tree.
  void bundle(const fs::path& path) { write_text(path / "Contents/Info.plist", "<plist/>"); }

  test::TempDir dir_;
  // The order of these members matters: both paths are built from dir_, and commands_ takes the
  // paths.
  fs::path vst3_ = dir_.path() / "VST3";
  fs::path au_ = dir_.path() / "Components";
  plugins_test::InProcessCommands commands_{{{"ZQM_VST3_DIR", vst3_.string()}, {"ZQM_AU_DIR", au_.string()}}};
};

TEST_F(UninstallTest, RemovesBothBundlesOnceThenFindsNothing) {
  bundle(vst3_ / "Fizz.vst3");
  bundle(au_ / "Fizz.component");
  // Shares the first letters with Fizz and must survive: bundles are matched by the full name.
  bundle(vst3_ / "FizzBox.vst3");
  EXPECT_EQ(uninstall("Fizz"), Json::array({"VST3 removed", "AU removed"}));
  EXPECT_FALSE(fs::exists(vst3_ / "Fizz.vst3"));
  EXPECT_FALSE(fs::exists(au_ / "Fizz.component"));
  EXPECT_TRUE(fs::exists(vst3_ / "FizzBox.vst3"));
  EXPECT_EQ(uninstall("Fizz"), Json::array());
  EXPECT_EQ(commands_.platform.registry_restarts, 0);
}

TEST_F(UninstallTest, DevelopmentLinksStayEvenWhenDangling) {
  bundle(vst3_ / "Fizz.vst3");
  bundle(dir_.path() / "build/Fizz.component");
  fs::create_symlink(dir_.path() / "build/Fizz.component", au_ / "Fizz.component");
  fs::create_symlink(dir_.path() / "nowhere", vst3_ / "Buzz.vst3");
  // A link left alone is reported in the list and does not make the command fail.
  EXPECT_EQ(uninstall("Fizz"), Json::array({"VST3 removed", "AU: a development link, left alone"}));
  EXPECT_TRUE(fs::is_symlink(au_ / "Fizz.component"));
  EXPECT_TRUE(fs::exists(dir_.path() / "build/Fizz.component/Contents/Info.plist"));
  EXPECT_EQ(uninstall("Buzz"), Json::array({"VST3: a development link, left alone"}));
  // Asks about the link itself, since exists() follows it and would say false for a dangling one.
  EXPECT_TRUE(fs::is_symlink(vst3_ / "Buzz.vst3"));
}

TEST_F(UninstallTest, FailureStopsAtOnceAndKeepsWhatWasRemoved) {
  bundle(vst3_ / "Fizz.vst3");
  // VST3 is handled before AU, so by the time this file causes the failure the VST3 bundle is
  // already gone and is not put back.
  write_text(au_ / "Fizz.component", "a file, not a bundle");
  const auto result = uninstall("Fizz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot remove " + (au_ / "Fizz.component").string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(vst3_ / "Fizz.vst3"));
  EXPECT_EQ(plugins_test::read_text(au_ / "Fizz.component"), "a file, not a bundle");

  // A removal failing midway leaves what it had not yet deleted, and the AU bundle alone.
  bundle(vst3_ / "Fizz.vst3");
  // The plain file must go first, as no folder can be created under its name.
  fs::remove(au_ / "Fizz.component");
  bundle(au_ / "Fizz.component");
  {
    plugins_test::Undeletable locked(vst3_ / "Fizz.vst3");
    const auto failed = uninstall("Fizz");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(),
                ::testing::StartsWith("cannot remove " + (vst3_ / "Fizz.vst3").string() + ": "));
    // The failure in VST3 came first, so AU was never reached.
    EXPECT_TRUE(fs::exists(au_ / "Fizz.component/Contents/Info.plist"));
  }
}

TEST_F(UninstallTest, RefusesWhatIsNoProductId) {
  // From the VST3 folder "../x" leads exactly here, so without the id check a real bundle outside
  // the plug-in folders would be deleted.
  bundle(dir_.path() / "x.vst3");
  for (const std::string id : {"../x", "a/b", "..", ""}) {
    const auto result = uninstall(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), "not a product id: " + id);
  }
  EXPECT_TRUE(fs::exists(dir_.path() / "x.vst3"));
}

}  // namespace
}  // namespace vpm::plugins
