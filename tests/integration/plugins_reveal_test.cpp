// Showing an installed bundle: found from the product id and the format alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;

TEST(Reveal, ShowsOnlyAnInstalledBundleOfAPlainId) {
  test::TempDir dir;
  const auto vst3 = dir.path() / "plugins/VST3";
  const auto au = dir.path() / "plugins/Components";
  fs::create_directories(vst3 / "Fizz.vst3/Contents");
  fs::create_directories(au);
  // Nothing is ever created at the link's target, so the Buzz case also proves that a dangling
  // link counts as installed.
  fs::create_symlink(dir.path() / "build/Buzz.component", au / "Buzz.component");  // a developer's link
  // Bundles that a path in the id would reach.
  fs::create_directories(dir.path() / "plugins/x.vst3");
  // From the VST3 folder "../x" would reach plugins/x.vst3 and "a/b" would reach this one. Both
  // exist, so those cases can only be refused for the form of the id, not for a missing bundle.
  fs::create_directories(vst3 / "a/b.vst3");
  plugins_test::InProcessCommands commands({{"ZQM_VST3_DIR", vst3.string()}, {"ZQM_AU_DIR", au.string()}});

  struct Case {
    std::string product, format, refusal;  // no refusal: shown
  };
  for (const Case& c : {
           Case{"Fizz", "vst3", ""},
           Case{"Buzz", "au", ""},
           Case{"Fizz", "au", "not installed: Fizz (AU)"},
           Case{"Nothing", "vst3", "not installed: Nothing (VST3)"},
           Case{"../x", "vst3", "not a product id: ../x"},
           Case{"a/b", "vst3", "not a product id: a/b"},
           Case{"..", "au", "not a product id: .."},
           Case{"Fizz", "component", "unknown format: component"},
           Case{"Fizz", "VST3", "unknown format: VST3"},
           Case{"Fizz", "", "unknown format: "},
       }) {
    const auto answer = commands.call("reveal", {{"product", c.product}, {"format", c.format}});
    if (c.refusal.empty()) {
      EXPECT_EQ(answer, Json(nullptr)) << c.product << " " << c.format;
    } else {
      // Stops the test here, since there is no error text to read from a successful answer.
      ASSERT_FALSE(answer) << c.product << " " << c.format;
      EXPECT_EQ(answer.error(), c.refusal);
    }
  }
  // The whole list is compared: the refused cases revealed nothing, and Buzz is shown as the link
  // itself, not as its target.
  EXPECT_EQ(commands.platform.revealed(), (std::vector<fs::path>{vst3 / "Fizz.vst3", au / "Buzz.component"}));
}

}  // namespace
}  // namespace vpm::plugins
