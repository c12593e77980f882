// Listing and deleting (to the Trash) a product's presets and preference files under
// a home folder of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using plugins_test::write_text;

// Gives each test an empty home folder and the two commands that work on it. The folders below are
// only paths until a test writes into them, so a missing folder is a normal state for the commands
// as well.
class PrefsTest : public ::testing::Test {
 protected:
  commands::Outcome list(const std::string& product, const std::string& name) {
    return commands_.call("prefs_files", {{"product", product}, {"name", name}});
  }
  // Takes the same id and display name as list() and answers with the paths it deleted, so the two
  // results can be compared directly.
  commands::Outcome remove(const std::string& product, const std::string& name) {
    return commands_.call("delete_prefs", {{"product", product}, {"name", name}});
  }
  // The display forms of paths under the home folder.
  Json paths(std::initializer_list<std::string> relative) {
    // The given order is kept, and arrays are equal only in the same order, so callers must write
    // the paths sorted as the command sorts them.
    Json array = Json::array();
    for (const auto& p : relative) array.push_back((home_ / p).string());
    return array;
  }

  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  // Entries here and in presets_ are found by the exact product id: "Fizz" and "Fizz.prefs" here,
  // "Fizz" there. Files in jsfx_ are found by comparing keys made from their names.
  fs::path support_ = home_ / "Library/Application Support/Vessik";
  fs::path jsfx_ = support_ / "JSFX";
  fs::path presets_ = home_ / "Library/Audio/Presets/Vessik";
  plugins_test::InProcessCommands commands_{{{"HOME", home_.string()}}};
};

TEST_F(PrefsTest, ListsTheThreePlacesInPathOrder) {
  // A key ignores letter case, spaces, dashes and underscores, so "fi zz.txt" and "fizz_box
  // presets.txt" both begin with the key "fizz". So does "Fizzer settings.txt", which is therefore
  // listed for Fizz too; "Buzz.txt" is not.
  for (const char* name : {"Fizz Box-ui-scale.txt", "FIZZ.gmem", "fizz_box presets.txt",
                           "Fizzer settings.txt", "Buzz.txt", "fi zz.txt"}) {
    write_text(jsfx_ / name, "x");
  }
  write_text(support_ / "Fizz/state.xml", "x");
  write_text(support_ / "Fizz.prefs", "x");
  write_text(support_ / "Buzz.prefs", "x");
  write_text(presets_ / "Fizz/Warm.preset", "x");
  // The order is by bytes, not by alphabet: capitals come before small letters, so "FIZZ.gmem"
  // stands before "Fizz Box-ui-scale.txt", and a space comes before a letter, so "fi zz.txt"
  // stands before "fizz_box presets.txt".
  EXPECT_EQ(list("Fizz", "Fizz Box"),
            paths({"Library/Application Support/Vessik/Fizz", "Library/Application Support/Vessik/Fizz.prefs",
                   "Library/Application Support/Vessik/JSFX/FIZZ.gmem",
                   "Library/Application Support/Vessik/JSFX/Fizz Box-ui-scale.txt",
                   "Library/Application Support/Vessik/JSFX/Fizzer settings.txt",
                   "Library/Application Support/Vessik/JSFX/fi zz.txt",
                   "Library/Application Support/Vessik/JSFX/fizz_box presets.txt",
                   "Library/Audio/Presets/Vessik/Fizz"}));
  // Both keys are "fizzbox": a mere "fizz" no longer matches.
  EXPECT_EQ(list("FizzBox", "Fizz Box"),
            paths({"Library/Application Support/Vessik/JSFX/Fizz Box-ui-scale.txt",
                   "Library/Application Support/Vessik/JSFX/fizz_box presets.txt"}));
  EXPECT_EQ(list("Nothing", "Nothing Here"), Json::array());
}

TEST_F(PrefsTest, KeysOfNamesInOtherScriptsAndOfPunctuation) {
  // Names that test the key: Cyrillic in capitals, the same word spelt with another letter, names
  // of punctuation alone, and one with a byte that is not valid UTF-8.
  for (const char* name : {"ТЁПЛЫЙ пресет.txt", "Теплый.txt", "!!!.txt", "--.txt", "fizz\xFF.txt"}) {
    write_text(jsfx_ / name, "x");
  }
  write_text(support_ / "!!!", "x");
  // Case is ignored outside ASCII as well, but ё and е remain different letters, so "Теплый.txt"
  // is not listed.
  EXPECT_EQ(list("teplo", "Тёплый"), paths({"Library/Application Support/Vessik/JSFX/ТЁПЛЫЙ пресет.txt"}));
  // Empty keys match nothing, yet the id still names its fixed entries.
  EXPECT_EQ(list("!!!", "--"), paths({"Library/Application Support/Vessik/!!!"}));
  // An empty display name lists by the id's key; a name that is not UTF-8 shows U+FFFD.
  EXPECT_EQ(list("Fizz", ""), paths({"Library/Application Support/Vessik/JSFX/fizz\xEF\xBF\xBD.txt"}));
}

TEST_F(PrefsTest, OnlyExistingTargetsAndNeverAPathOutsideTheFolders) {
  // A plain file where a preset folder is usual still counts as a target.
  write_text(presets_ / "Fizz", "x");
  fs::create_directories(support_);
  // A link to nothing is not listed, since its target does not exist. The JSFX folder is missing
  // at this point too, and that simply adds no entries.
  fs::create_symlink(dir_.path() / "nowhere", support_ / "Fizz");
  EXPECT_EQ(list("Fizz", "Fizz Box"), paths({"Library/Audio/Presets/Vessik/Fizz"}));

  write_text(jsfx_ / "Fizz.txt", "x");
  // Joined to a folder, these would name the folder itself or one above it: "../Vessik" under the
  // Vessik folder is that folder again. They give no fixed entries, while the display name still
  // finds its JSFX file.
  for (const std::string product : {"..", ".", "", "../Vessik"}) {
    EXPECT_EQ(list(product, "Fizz"), paths({"Library/Application Support/Vessik/JSFX/Fizz.txt"})) << product;
    EXPECT_EQ(list(product, ""), Json::array()) << product;
  }
  // The same ids must be harmless for deletion, where a path outside would cost the user whole
  // folders. The files checked below have to survive it.
  EXPECT_EQ(remove("..", ""), Json::array());
  EXPECT_TRUE(fs::exists(presets_ / "Fizz"));
  EXPECT_TRUE(fs::exists(jsfx_ / "Fizz.txt"));
}

TEST_F(PrefsTest, DeletesFoldersWholeAndLinksThemselves) {
  write_text(support_ / "Fizz/deep/state.xml", "x");
  write_text(dir_.path() / "elsewhere/keep.txt", "x");
  fs::create_directories(presets_);
  fs::create_symlink(dir_.path() / "elsewhere", presets_ / "Fizz");
  write_text(jsfx_ / "Fizz Box.txt", "x");
  // One list serves both calls: deletion must report exactly what the listing showed just before.
  const auto expected =
      paths({"Library/Application Support/Vessik/Fizz",
             "Library/Application Support/Vessik/JSFX/Fizz Box.txt", "Library/Audio/Presets/Vessik/Fizz"});
  EXPECT_EQ(list("Fizz", "Fizz Box"), expected);
  EXPECT_EQ(remove("Fizz", "Fizz Box"), expected);
  EXPECT_FALSE(fs::exists(support_ / "Fizz"));
  EXPECT_FALSE(fs::exists(jsfx_ / "Fizz Box.txt"));
  // is_symlink looks at the link itself. The folder it points to lies elsewhere and must keep its
  // file, so deletion may not follow the link.
  EXPECT_FALSE(fs::is_symlink(presets_ / "Fizz"));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/keep.txt"));
  EXPECT_EQ(remove("Fizz", "Fizz Box"), Json::array());
}

TEST_F(PrefsTest, DeletionStopsAtTheFirstFailure) {
  // Three targets in path order: Fizz, Fizz.prefs and the preset entry. The middle one cannot be
  // moved, so the first is already gone when the error comes and the third is not tried. There is
  // no undo for the first.
  write_text(support_ / "Fizz", "first");
  write_text(presets_ / "Fizz", "third");
  fs::create_directories(support_ / "Fizz.prefs");
  // Has to stay in scope until the deletion has run, so that the entry is still held in place
  // during the call.
  plugins_test::Unmovable locked(support_ / "Fizz.prefs");
  const auto result = remove("Fizz", "Fizz Box");
  ASSERT_FALSE(result);
  // Only the start with the path and the closing bracket are compared; the reason between them is
  // left open.
  EXPECT_THAT(result.error(),
              ::testing::StartsWith("cannot delete " + (support_ / "Fizz.prefs").string() + ": "));
  EXPECT_THAT(result.error(), ::testing::EndsWith(")"));
  EXPECT_FALSE(fs::exists(support_ / "Fizz"));
  EXPECT_TRUE(fs::exists(support_ / "Fizz.prefs"));
  EXPECT_TRUE(fs::exists(presets_ / "Fizz"));
}

}  // namespace
}  // namespace vpm::plugins
