// Deleting presets moves them to the Trash: the home trash on the home's volume, the
// volume's own trash elsewhere, and the first entry that cannot be moved stops it all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using plugins_test::read_text;
using plugins_test::write_text;
using test::mode_of;

// A small tmpfs at the folder while the object lives.
class TmpfsMount {
 public:
  explicit TmpfsMount(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    // Mounting needs privileges the test run may lack. A refusal leaves ok false and errno set,
    // which the test reads for its skip message.
    ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TmpfsMount() {
    // Detaching works even while something on the volume is still in use. The mount has to go
    // before the temporary folder around it is deleted.
    if (ok) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok = false;

 private:
  fs::path at_;
};

// The Path a description gives for a test path, whose only reserved bytes are spaces.
std::string trash_path(const fs::path& path) {
  std::string text;
  // "Application Support" becomes "Application%20Support". Other bytes pass unchanged, so a caller
  // with a non-ASCII name must write that part out encoded.
  for (const char c : path.string()) text += c == ' ' ? std::string("%20") : std::string(1, c);
  return text;
}

// Checks info/<name>.trashinfo of the trash: the header, the Path as given and a
// local date and time.
void expect_info(const fs::path& trash, const std::string& name, const std::string& path) {
  std::istringstream lines(read_text(trash / "info" / (name + ".trashinfo")));
  std::string header, path_line, date_line, rest;
  std::getline(lines, header);
  std::getline(lines, path_line);
  std::getline(lines, date_line);
  EXPECT_EQ(header, "[Trash Info]") << name;
  EXPECT_EQ(path_line, "Path=" + path) << name;
  EXPECT_THAT(date_line,
              ::testing::MatchesRegex("DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // A fourth line would be read here and fail the check; a newline that merely ends the date line
  // does not count as one.
  EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

class TrashTest : public ::testing::Test {
 protected:
  commands::Outcome remove(const std::string& product, const std::string& name) {
    return commands_->call("delete_prefs", {{"product", product}, {"name", name}});
  }
  // Sets HOME (and XDG_DATA_HOME when given) for the commands from now on.
  void use_home(const fs::path& home, std::optional<std::string> data_home = std::nullopt) {
    // Must run before remove(), because commands_ starts out empty. The two folders are derived
    // from the home here, so a test that switches homes gets matching paths.
    home_ = home;
    support_ = home / "Library/Application Support/Vessik";
    presets_ = home / "Library/Audio/Presets/Vessik";
    commands_.reset();
    commands_.emplace(test::EnvMap{{"HOME", home.string()}, {"XDG_DATA_HOME", std::move(data_home)}});
  }

  test::TempDir dir_;
  fs::path home_, support_, presets_;
  std::optional<plugins_test::InProcessCommands> commands_;
};

// Follows three entries into a trash with names already taken. A name is free only if neither info
// nor files holds it: "Fizz" is taken in info and "Fizz.2" in files, so the support folder becomes
// "Fizz.3" and the preset link, also called "Fizz", becomes "Fizz.4".
TEST_F(TrashTest, TheHomeVolumeUsesTheHomeTrash) {
  use_home(dir_.path() / "home");
  const auto trash = home_ / ".local/share/Trash";
  write_text(support_ / "Fizz/deep/state.xml", "state");
  write_text(support_ / "JSFX/Fizz Box ü.txt", "jsfx");
  write_text(dir_.path() / "elsewhere/keep.txt", "keep");
  fs::create_directories(presets_);
  // The preset folder is a link here: the link has to move, while the folder it points to and
  // keep.txt stay.
  fs::create_symlink(dir_.path() / "elsewhere", presets_ / "Fizz");
  // Names taken in the trash: "Fizz" by an earlier entry, "Fizz.2" by a stray file.
  write_text(trash / "info/Fizz.trashinfo", "earlier");
  write_text(trash / "files/Fizz.2", "stray");

  const auto answer = remove("Fizz", "Fizz Box");
  ASSERT_TRUE(answer) << answer.error();
  // The order matters: the answer lists the original paths in the order they were moved, which is
  // also the order in which the numbered names are given out.
  EXPECT_EQ(*answer, Json::array({(support_ / "Fizz").string(), (support_ / "JSFX/Fizz Box ü.txt").string(),
                                  (presets_ / "Fizz").string()}));
  EXPECT_FALSE(fs::exists(support_ / "Fizz"));
  EXPECT_FALSE(fs::exists(support_ / "JSFX/Fizz Box ü.txt"));
  EXPECT_FALSE(fs::is_symlink(presets_ / "Fizz"));

  EXPECT_EQ(read_text(trash / "files/Fizz.3/deep/state.xml"), "state");
  expect_info(trash, "Fizz.3", trash_path(support_ / "Fizz"));
  EXPECT_EQ(read_text(trash / "files/Fizz Box ü.txt"), "jsfx");
  // The name is encoded by hand because trash_path() handles spaces only. The letter ü is the two
  // UTF-8 bytes C3 BC, and each gets its own percent code.
  expect_info(trash, "Fizz Box ü.txt", trash_path(support_ / "JSFX") + "/Fizz%20Box%20%C3%BC.txt");
  EXPECT_EQ(fs::read_symlink(trash / "files/Fizz.4"), dir_.path() / "elsewhere");
  expect_info(trash, "Fizz.4", trash_path(presets_ / "Fizz"));
  EXPECT_EQ(read_text(dir_.path() / "elsewhere/keep.txt"), "keep");
  // What was there before stays as it was, and the clashes left nothing behind.
  EXPECT_EQ(read_text(trash / "info/Fizz.trashinfo"), "earlier");
  EXPECT_EQ(read_text(trash / "files/Fizz.2"), "stray");
  EXPECT_FALSE(fs::exists(trash / "info/Fizz.2.trashinfo"));
  // The earlier description alone reserves the name, even though no entry stands beside it.
  EXPECT_FALSE(fs::exists(trash / "files/Fizz"));

  // Nothing left to delete is a success with an empty list, not an error.
  EXPECT_EQ(remove("Fizz", "Fizz Box"), Json::array());
}

// Unset and relative values both fall back to the folder under the home; an absolute one is used
// with "Trash" added.
TEST_F(TrashTest, XdgDataHomeNamesTheHomeTrashOnlyWhenAbsolute) {
  struct Case {
    std::optional<std::string> data_home;
    fs::path trash;
  };
  const auto home = dir_.path() / "home";
  for (const Case& c : {Case{std::nullopt, home / ".local/share/Trash"},
                        Case{(dir_.path() / "data").string(), dir_.path() / "data/Trash"},
                        Case{"relative/data", home / ".local/share/Trash"}}) {
    use_home(home, c.data_home);
    write_text(support_ / "Fizz.prefs", "prefs");
    ASSERT_EQ(remove("Fizz", ""), Json::array({(support_ / "Fizz.prefs").string()}));
    EXPECT_EQ(read_text(c.trash / "files/Fizz.prefs"), "prefs") << c.trash;
    expect_info(c.trash, "Fizz.prefs", trash_path(support_ / "Fizz.prefs"));
    EXPECT_EQ(mode_of(c.trash / "files"), 0700u);
    EXPECT_EQ(mode_of(c.trash / "info"), 0700u);
    // The first and third cases share one trash. Left in place, the first Fizz.prefs would hold
    // the name and the third would be stored under another one.
    fs::remove_all(c.trash);
  }
}

TEST_F(TrashTest, AnotherVolumeUsesTheTrashAtItsTop) {
  const auto volume = dir_.path() / "volume";
  // Declared inside the test, so it is unmounted before the fixture removes dir_.
  TmpfsMount mount(volume);
  if (!mount.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  // The home trash stays on the test folder's volume.
  use_home(volume / "home", (dir_.path() / "data").string());
  const auto uid = std::to_string(getuid());

  // A shared .Trash at the top of the volume is used only with the sticky bit, and then through a
  // subfolder named after the user id. Otherwise the entry goes to .Trash-<uid> beside it.
  struct Case {
    const char* what;
    unsigned shared_mode;  // of volume/.Trash; 0 for none
    fs::path trash;
  };
  for (const Case& c : {Case{"no shared trash", 0, volume / (".Trash-" + uid)},
                        Case{"a shared trash with the sticky bit", 01777, volume / ".Trash" / uid},
                        Case{"a shared trash without it", 0777, volume / (".Trash-" + uid)}}) {
    SCOPED_TRACE(c.what);
    if (c.shared_mode != 0) {
      fs::create_directories(volume / ".Trash");
      // Set separately because the umask may have removed bits when the folder was created.
      chmod((volume / ".Trash").c_str(), c.shared_mode);
    }
    write_text(support_ / "Fizz/state.xml", "state");
    ASSERT_EQ(remove("Fizz", ""), Json::array({(support_ / "Fizz").string()}));
    EXPECT_FALSE(fs::exists(support_ / "Fizz"));
    EXPECT_EQ(read_text(c.trash / "files/Fizz/state.xml"), "state");
    // On a volume's own trash the Path is relative to the volume's top: volume/home/Library/... is
    // written as home/Library/..., with no leading slash.
    expect_info(c.trash, "Fizz", "home/Library/Application%20Support/Vessik/Fizz");
    EXPECT_EQ(mode_of(c.trash), 0700u);
    // Both possible places are cleared, so that each case starts without a trash and the name
    // "Fizz" is free again.
    fs::remove_all(volume / ".Trash");
    fs::remove_all(volume / (".Trash-" + uid));
  }
  // The home trash was a valid folder on another volume, yet none of the cases touched it.
  EXPECT_FALSE(fs::exists(dir_.path() / "data/Trash"));
}

TEST_F(TrashTest, TheFirstEntryThatCannotMoveStopsAndLeavesTheRest) {
  use_home(dir_.path() / "home");
  const auto trash = home_ / ".local/share/Trash";
  // Written in the order in which deletion reaches them. This runs once: the second failure works
  // on the files the first one left behind.
  const auto place = [&] {
    write_text(support_ / "Fizz/state.xml", "first");
    write_text(support_ / "Fizz.prefs", "second");
    write_text(presets_ / "Fizz", "third");
  };
  // All three must still be there: the first because its move failed, the others because they were
  // never tried.
  const auto expect_untouched = [&] {
    EXPECT_EQ(read_text(support_ / "Fizz/state.xml"), "first");
    EXPECT_EQ(read_text(support_ / "Fizz.prefs"), "second");
    EXPECT_EQ(read_text(presets_ / "Fizz"), "third");
  };
  const auto first_failure = "cannot delete " + (support_ / "Fizz").string() + ": ";

  // A file where the trash keeps its entries.
  place();
  // With a plain file in its place the files folder cannot be made or used, which the system
  // reports as error 20.
  write_text(trash / "files", "not a folder");
  auto result = remove("Fizz", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), first_failure + "Not a directory (os error 20)");
  expect_untouched();
  // The blocking file has to go, or the next attempt would fail for the same reason and never
  // reach the move.
  fs::remove_all(trash);

  // An entry the system will not move: its description is taken back.
  {
    // The object lives only inside this block, so the checks after it run once it has been
    // destroyed.
    plugins_test::Unmovable locked(support_ / "Fizz");
    result = remove("Fizz", "");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith(first_failure));
    EXPECT_THAT(result.error(), ::testing::EndsWith(")"));
  }
  expect_untouched();
  // is_empty() throws for a missing folder, so these two lines also show that the trash was set up
  // before the move failed.
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_TRUE(fs::is_empty(trash / "files"));
}

}  // namespace
}  // namespace vpm::plugins
