// The install command from end to end in this process: real zip archives served over
// loopback HTTP, real plug-in folders, the recording platform in place of the system's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/fs.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using plugins_test::read_text;
using plugins_test::write_text;
using plugins_test::ZipEntry;
using test::file_entry;
using test::symlink_entry;

// Puts the VST3 bundle's entries first and the Audio Unit's after them, both at the top of the
// archive and with one version. For ("Fizz", "1.4.2") that is Fizz.vst3 and Fizz.component, and
// the program file in each reads "program 1.4.2".
std::vector<ZipEntry> both_bundles(const std::string& id, const std::string& version) {
  auto entries = plugins_test::bundle_entries(id + ".vst3", version);
  const auto au = plugins_test::bundle_entries(id + ".component", version);
  entries.insert(entries.end(), au.begin(), au.end());
  return entries;
}

// Creates the folder while a member is being initialised, so the path is on disk before a test
// body runs. leftovers() needs that: a directory_iterator throws on a missing folder.
fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

class InstallTest : public ::testing::Test {
 protected:
  commands::Outcome install(const std::string& product, const Json& release) {
    return commands_.call("install", {{"product", product}, {"release", release}});
  }
  // Publishes the entries as a new archive on server_ first, then hands the resulting release to
  // the overload above. Tests that need the release itself, for its size or to alter it, call
  // server_.release and that overload directly.
  commands::Outcome install(const std::string& product, const std::vector<ZipEntry>& entries,
                            const std::string& version) {
    return install(product, server_.release(entries, version));
  }
  // Work folders of this process left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // The closing dash is part of the match: without it, process 12 would also count the folders
    // of process 123.
    const auto prefix = "vessik-plugins-manager-" + std::to_string(getpid()) + "-";
    // Looks in tmp_ whatever TMPDIR says at the moment, so a test that points TMPDIR elsewhere has
    // to check that other folder itself.
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
    }
    return names;
  }
  // The text of the program file stands for the installed version. The path runs through the
  // bundle folder, so for a linked bundle this reads the file behind the link.
  std::string installed(const fs::path& bundle) const { return read_text(bundle / "Contents/MacOS/plugin"); }

  // Members are initialised in the order they are declared: home_ and tmp_ build on dir_, vst3_
  // and au_ on home_, and commands_ on home_ and tmp_. Moving one above what it uses would read an
  // unconstructed path. Destruction runs backwards, so dir_ outlives the server and the commands.
  test::TempDir dir_;
  // Just a path, not created here. Tests that expect a refused install to create nothing rely on
  // the plug-in folders being absent at the start.
  fs::path home_ = dir_.path() / "home";
  fs::path tmp_ = made(dir_.path() / "tmp");
  fs::path vst3_ = home_ / "Library/Audio/Plug-Ins/VST3";
  fs::path au_ = home_ / "Library/Audio/Plug-Ins/Components";
  plugins_test::ReleaseServer server_;
  // The two folder overrides get no value, and the tests then expect bundles in vst3_ and au_
  // under home_.
  plugins_test::InProcessCommands commands_{{{"HOME", home_.string()},
                                             {"TMPDIR", tmp_.string()},
                                             {"ZQM_VST3_DIR", std::nullopt},
                                             {"ZQM_AU_DIR", std::nullopt}}};
};

TEST_F(InstallTest, Vst3OnlyReportsProgressAndLeavesTheAudioUnitAlone) {
  // An Audio Unit from an earlier install. The archive below holds just the VST3, so this bundle
  // must keep its 0.9 program: a format absent from the download is neither removed nor changed.
  write_text(au_ / "Fizz.component/Contents/MacOS/plugin", "program 0.9");
  const auto release = server_.release(plugins_test::bundle_entries("Fizz.vst3", "1.4.2"), "1.4.2");
  EXPECT_EQ(install("Fizz", release), Json::array({"VST3 1.4.2"}));
  EXPECT_EQ(installed(vst3_ / "Fizz.vst3"), "program 1.4.2");
  EXPECT_TRUE(fs::is_symlink(vst3_ / "Fizz.vst3/Contents/Resources/current"));  // moved, links kept
  EXPECT_EQ(installed(au_ / "Fizz.component"), "program 0.9");
  EXPECT_EQ(commands_.platform.registry_restarts, 0);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  const auto events = commands_.events();
  ASSERT_FALSE(events.empty());
  // Starting at 0 with a strict comparison means the first event must already report some bytes,
  // and no later event may repeat or lower the count.
  std::uint64_t previous = 0;
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "install-progress");
    EXPECT_EQ(event.payload["product"], "Fizz");
    EXPECT_EQ(event.payload["total"], release["size"]);
    EXPECT_GT(event.payload["done"].get<std::uint64_t>(), previous);
    previous = event.payload["done"].get<std::uint64_t>();
  }
  // The last event has to reach the full size, so a progress bar drawn from these events ends at
  // 100 percent.
  EXPECT_EQ(previous, release["size"].get<std::uint64_t>());
}

TEST_F(InstallTest, BothBundlesRefreshTheRegistryButADevelopmentLinkStays) {
  EXPECT_EQ(install("Fizz", both_bundles("Fizz", "1.4.2"), "1.4.2"), Json::array({"VST3 1.4.2", "AU 1.4.2"}));
  EXPECT_EQ(installed(au_ / "Fizz.component"), "program 1.4.2");
  // The count adds up over the whole test. It is 1 after this install and must still be 1 after
  // the next, which leaves the Audio Unit alone and so gives no reason for a restart.
  EXPECT_EQ(commands_.platform.registry_restarts, 1);

  // The developer's bundle lives outside the plug-in folders and is reached through a link in au_.
  // The archive offers both formats, so the VST3 is installed while the linked Audio Unit is
  // skipped with a note in the result, not an error.
  write_text(dir_.path() / "build/Buzz.component/Contents/MacOS/plugin", "my build");
  fs::create_symlink(dir_.path() / "build/Buzz.component", au_ / "Buzz.component");
  EXPECT_EQ(install("Buzz", both_bundles("Buzz", "2.0.0"), "2.0.0"),
            Json::array({"VST3 2.0.0", "AU: a development link, left alone"}));
  // Two checks are needed: the link must still be a link, and the build behind it must be
  // unchanged. An installer that wrote through the link would pass the first and fail the second.
  EXPECT_TRUE(fs::is_symlink(au_ / "Buzz.component"));
  EXPECT_EQ(installed(au_ / "Buzz.component"), "my build");
  EXPECT_EQ(commands_.platform.registry_restarts, 1);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, OlderOrTheSameReleaseReplacesTheBundlesWhole) {
  auto newer = both_bundles("Fizz", "2.0.0");
  // A file that 2.0.0 has and 1.0.0 lacks. Unpacking the older release over the newer one would
  // leave it behind; replacing the whole bundle removes it.
  newer.push_back(file_entry("Fizz.vst3/Contents/Resources/only-in-2.txt", "x"));
  ASSERT_TRUE(install("Fizz", newer, "2.0.0"));
  EXPECT_EQ(install("Fizz", both_bundles("Fizz", "1.0.0"), "1.0.0"), Json::array({"VST3 1.0.0", "AU 1.0.0"}));
  EXPECT_EQ(installed(vst3_ / "Fizz.vst3"), "program 1.0.0");
  EXPECT_FALSE(fs::exists(vst3_ / "Fizz.vst3/Contents/Resources/only-in-2.txt"));

  // The same version is installed again over a bundle with a foreign file in it. The file must go,
  // so an equal version is no reason to skip the work.
  write_text(au_ / "Fizz.component/Contents/stray.txt", "x");
  EXPECT_EQ(install("Fizz", both_bundles("Fizz", "1.0.0"), "1.0.0"), Json::array({"VST3 1.0.0", "AU 1.0.0"}));
  EXPECT_FALSE(fs::exists(au_ / "Fizz.component/Contents/stray.txt"));
  // Three installs, each with an Audio Unit (2.0.0, 1.0.0 and 1.0.0 again), make three restarts.
  EXPECT_EQ(commands_.platform.registry_restarts, 3);
}

TEST_F(InstallTest, AFileInTheBundlesPlaceIsNotReplaced) {
  // A plain file sits where the bundle folder belongs. The VST3 comes before the Audio Unit, so
  // its failure ends the install: the component stays at 0.9 and the registry is not restarted.
  write_text(vst3_ / "Fizz.vst3", "a file, not a bundle");
  write_text(au_ / "Fizz.component/Contents/MacOS/plugin", "program 0.9");
  const auto result = install("Fizz", both_bundles("Fizz", "1.4.2"), "1.4.2");
  ASSERT_FALSE(result);
  // The whole text is compared: the path that could not be replaced, then the system's wording for
  // ENOTDIR, which is error 20 on Linux.
  EXPECT_EQ(result.error(),
            "cannot replace " + (vst3_ / "Fizz.vst3").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(read_text(vst3_ / "Fizz.vst3"), "a file, not a bundle");
  EXPECT_EQ(installed(au_ / "Fizz.component"), "program 0.9");
  EXPECT_EQ(commands_.platform.registry_restarts, 0);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, AnAudioUnitFolderOfOnesOwnIsNotRegistered) {
  const auto own = dir_.path() / "my components";
  struct Case {
    // Points into the string held by own, which is declared before the table and outlives it.
    const char* au_dir;
    fs::path folder;
    int restarts;
  };
  // With a folder of the user's own the bundle must land there without a registry restart; with
  // the standard folder one restart is expected.
  const Case cases[] = {{own.c_str(), own, 0}, {"", au_, 1}};
  for (const auto& c : cases) {
    test::ScopedEnv au_dir("ZQM_AU_DIR", c.au_dir);
    // commands_ serves both cases, so the count is cleared to make each expected number that of a
    // single install.
    commands_.platform.registry_restarts = 0;
    EXPECT_EQ(install("Fizz", both_bundles("Fizz", "1.4.2"), "1.4.2"),
              Json::array({"VST3 1.4.2", "AU 1.4.2"}));
    EXPECT_EQ(installed(c.folder / "Fizz.component"), "program 1.4.2") << c.au_dir;
    EXPECT_EQ(commands_.platform.registry_restarts, c.restarts) << c.au_dir;
  }
}

TEST_F(InstallTest, ArchivesWithoutTheProductsBundlesChangeNothing) {
  // A bundle counts only if its top-level name is exactly the product id plus the extension. Each
  // archive here misses that in one way, and the last has no bundle at all.
  const std::vector<std::vector<ZipEntry>> archives = {
      plugins_test::bundle_entries("fizz.vst3", "1.0.0"),      // letter case differs
      plugins_test::bundle_entries("Fizz Box.vst3", "1.0.0"),  // the display name
      plugins_test::bundle_entries("sub/Fizz.vst3", "1.0.0"),  // not at the top
      {file_entry("readme.txt", "hello")},
  };
  for (const auto& entries : archives) {
    const auto result = install("Fizz", entries, "1.0.0");
    ASSERT_FALSE(result) << entries.front().path;
    EXPECT_EQ(result.error(), "the download has no Fizz plug-in");
  }
  // Checked after all four refusals: not even the empty plug-in folders may have been created.
  EXPECT_FALSE(fs::exists(vst3_));
  EXPECT_FALSE(fs::exists(au_));
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, AnArchiveReachingOutsideItsFolderIsRefused) {
  const auto outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // Three ways out of the unpack folder: climbing with "..", an absolute path, and a link entry
  // that a later entry writes through. The first archive opens with a harmless entry, so one bad
  // entry must refuse the whole archive, not just itself.
  const std::vector<std::vector<ZipEntry>> archives = {
      {file_entry("Fizz.vst3/Contents/x", "fine"), file_entry("../../x", "escaped")},
      {file_entry((outside / "x").string(), "escaped")},
      {symlink_entry("Fizz.vst3", outside.string()), file_entry("Fizz.vst3/x", "escaped")},
  };
  for (const auto& entries : archives) {
    const auto result = install("Fizz", entries, "1.0.0");
    ASSERT_FALSE(result) << entries.back().path;
    EXPECT_EQ(result.error(), "cannot unpack the download");
    EXPECT_TRUE(fs::is_empty(outside));
    // Where "../../x" would land: the archive is unpacked in a stage folder inside the work folder
    // in tmp_, so two steps up from the stage is tmp_ itself.
    EXPECT_FALSE(fs::exists(tmp_ / "x"));
    EXPECT_FALSE(fs::exists(vst3_));
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, DownloadFailuresLeaveThePluginFoldersAlone) {
  write_text(vst3_ / "Fizz.vst3/Contents/MacOS/plugin", "program 0.9");
  // Both releases start from a real archive on the server. This one gets a URL the server does not
  // know; the other keeps its URL and has just the recorded checksum changed, so its transfer
  // completes and the comparison afterwards refuses it.
  auto missing = server_.release(both_bundles("Fizz", "1.4.2"), "1.4.2");
  missing["url"] = missing["url"].get<std::string>() + ".missing";
  auto damaged = server_.release(both_bundles("Fizz", "1.4.2"), "1.4.2");
  damaged["sha256"] = std::string(64, '0');
  const std::pair<Json, std::string> cases[] = {
      {missing, "download failed (" + missing["url"].get<std::string>() + ": status code 404)"},
      {damaged, "the download is damaged (checksum): try again"},
  };
  for (const auto& [release, text] : cases) {
    const auto result = install("Fizz", release);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
    // The earlier bundle must still be whole after each failure, so nothing may be removed before
    // the download has been checked.
    EXPECT_EQ(installed(vst3_ / "Fizz.vst3"), "program 0.9");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  }
}

TEST_F(InstallTest, AcrossVolumesTheBundleArrivesByCopy) {
  // /dev/shm is a memory file system, a different volume from the home folder, and a rename cannot
  // cross volumes. The array is writable because mkdtemp puts the chosen name in place of the X's.
  char pattern[] = "/dev/shm/vpm-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path shm = pattern;
  {
    // The inner block ends the override before the folder it names is removed.
    test::ScopedEnv tmp("TMPDIR", shm.c_str());
    EXPECT_EQ(install("Fizz", both_bundles("Fizz", "1.4.2"), "1.4.2"),
              Json::array({"VST3 1.4.2", "AU 1.4.2"}));
    // A copy follows the link inside the bundle; a rename would have kept it.
    EXPECT_FALSE(fs::is_symlink(vst3_ / "Fizz.vst3/Contents/Resources/current"));
    EXPECT_EQ(read_text(vst3_ / "Fizz.vst3/Contents/Resources/current"), "data 1.4.2");
    EXPECT_EQ(installed(au_ / "Fizz.component"), "program 1.4.2");

    auto linked = both_bundles("Fizz", "1.5.0");
    // A link to a folder, which a copy does not accept: it follows links to regular files and
    // fails on others. The VST3 step therefore fails, with the Audio Unit still to come.
    linked.push_back(symlink_entry("Fizz.vst3/Contents/Resources/folder-link", "deep"));
    const auto result = install("Fizz", linked, "1.5.0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "cannot install " + (vst3_ / "Fizz.vst3").string() +
                  ": the source path is neither a regular file nor a symlink to a regular file");
    EXPECT_EQ(installed(au_ / "Fizz.component"), "program 1.4.2");  // the AU step never ran
    // Covers the successful install and the failed one: both must clear their work folder.
    // leftovers() would not see it, as it looks in tmp_.
    EXPECT_TRUE(fs::is_empty(shm));
  }
  fs::remove_all(shm);
}

TEST_F(InstallTest, WorkFolderProblems) {
  // A leftover of an earlier run of this process goes first.
  const auto leftover = tmp_ / ("vessik-plugins-manager-" + std::to_string(getpid()) + "-Fizz");
  // Planted under the very name the installer uses for Fizz in this process, inside the place
  // where the new bundle is unpacked. If the folder were reused as it is, "old" would travel into
  // the installed bundle.
  write_text(leftover / "stage/Fizz.vst3/old", "x");
  EXPECT_EQ(install("Fizz", plugins_test::bundle_entries("Fizz.vst3", "1.4.2"), "1.4.2"),
            Json::array({"VST3 1.4.2"}));
  EXPECT_FALSE(fs::exists(vst3_ / "Fizz.vst3/old"));
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // With a plain file as the temporary folder no work folder can be made below it, and the
  // system's text is returned with nothing in front.
  write_text(dir_.path() / "not-a-folder", "x");
  test::ScopedEnv tmp("TMPDIR", (dir_.path() / "not-a-folder").c_str());
  const auto result = install("Fizz", plugins_test::bundle_entries("Fizz.vst3", "1.4.2"), "1.4.2");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

TEST_F(InstallTest, WhatIsNoProductIdIsRefusedBeforeAnyDownload) {
  // A good release, so only the id can be the cause of a refusal. Used as part of a path, an id
  // such as "../x" would name x.vst3 one level above the plug-in folder.
  const auto release = server_.release(plugins_test::bundle_entries("x.vst3", "1.0.0"), "1.0.0");
  // Taken after the release is published and compared at the end: equal counts show that the id is
  // checked before the archive is requested.
  const auto before = server_.downloads();
  for (const std::string id : {"../x", "a/b", "..", "."}) {
    const auto result = install(id, release);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), "not a product id: " + id);
  }
  EXPECT_EQ(server_.downloads(), before);
  EXPECT_FALSE(fs::exists(vst3_));
}

}  // namespace
}  // namespace vpm::plugins
