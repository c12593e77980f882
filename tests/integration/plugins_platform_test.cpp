// The Linux stand-ins the installer uses (unpacking a zip, copying a file) and the
// bundle copy built on them, on real archives and real folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "platform/copy_tree.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using platform::copy_tree;
using plugins_test::read_text;
using plugins_test::write_text;
using plugins_test::ZipEntry;
using test::file_entry;
using test::mode_of;
using test::symlink_entry;

// A folder on another volume than the temporary folder (tmpfs), removed at the end.
class ShmDir {
 public:
  // mkdtemp writes the chosen name over the X's in the string's own buffer, so the string is
  // stored only after the call succeeds. On failure the path stays empty, which a test can check
  // before it uses the folder.
  ShmDir() {
    std::string pattern = "/dev/shm/vpm-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor. An empty path means no folder was made, and there is nothing to remove.
  ~ShmDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(UnpackZip, BundleArrivesWithItsModesAndLinks) {
  test::TempDir dir;
  const auto zip = dir.path() / "release.zip";
  test::write_zip_or_throw(zip, plugins_test::bundle_entries("Fizz.vst3", "1.4.2"));
  platform::LinuxPlatform platform;
  const auto stage = dir.path() / "stage";
  // The stage folder does not exist yet; unpacking has to create it.
  ASSERT_TRUE(platform.unpack_zip(zip, stage));
  EXPECT_EQ(read_text(stage / "Fizz.vst3/Contents/MacOS/plugin"), "program 1.4.2");
  // The execute bits come from the archive. Without them the installed plug-in's program would
  // lose its mode on the way.
  EXPECT_EQ(mode_of(stage / "Fizz.vst3/Contents/MacOS/plugin"), 0755);
  // The link must stay a link here, even though reading through it gives the right text. Turning
  // links into files is what copy_tree does, not the unpacking.
  EXPECT_TRUE(fs::is_symlink(stage / "Fizz.vst3/Contents/Resources/current"));
  EXPECT_EQ(read_text(stage / "Fizz.vst3/Contents/Resources/current"), "data 1.4.2");
}

TEST(UnpackZip, AnEntryLeavingTheStageFailsTheWholeUnpack) {
  test::TempDir dir;
  const auto outside = dir.path() / "outside";
  fs::create_directories(outside);
  // Several cases put a harmless entry or a link before the escaping one, so a refusal has to come
  // from the whole unpack: skipping the bad entry and reporting success is not enough.
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> cases = {
      {"dot-dot", {file_entry("Fizz.vst3/ok", "fine"), file_entry("../outside/x", "escaped")}},
      {"dot-dot inside", {file_entry("Fizz.vst3/../../outside/x", "escaped")}},
      {"absolute", {file_entry((outside / "x").string(), "escaped")}},
      {"through a link",
       {symlink_entry("Fizz.vst3", outside.string()), file_entry("Fizz.vst3/x", "escaped")}},
      {"through a relative link", {symlink_entry("up", "../outside"), file_entry("up/x", "escaped")}},
  };
  platform::LinuxPlatform platform;
  for (const auto& [label, entries] : cases) {
    const auto work = dir.path() / "work";
    // The work folder is made anew for each case and removed at its end, so links or files
    // unpacked by one case cannot affect the next.
    fs::create_directories(work / "a" / "b");
    const auto zip = work / "release.zip";
    test::write_zip_or_throw(zip, entries);
    // The stage sits deep enough that "../outside" from it is not the folder above.
    EXPECT_FALSE(platform.unpack_zip(zip, work / "a" / "b" / "stage")) << label;
    // The absolute path and the absolute link name this folder in full, so a file written through
    // either would show up here.
    EXPECT_TRUE(fs::is_empty(outside)) << label;
    EXPECT_FALSE(fs::exists(work / "a" / "outside")) << label;
    fs::remove_all(work);
  }
}

TEST(UnpackZip, WhatIsNotAZipFails) {
  test::TempDir dir;
  write_text(dir.path() / "release.zip", "<html>not found</html>");
  platform::LinuxPlatform platform;
  // A file that is no archive and a file that is not there both come back as a failed result, not
  // as an exception.
  EXPECT_FALSE(platform.unpack_zip(dir.path() / "release.zip", dir.path() / "stage"));
  EXPECT_FALSE(platform.unpack_zip(dir.path() / "missing.zip", dir.path() / "stage"));
}

TEST(CopyFile, ContentsModeAndExtendedAttributesOnThisVolumeAndAnother) {
  test::TempDir dir;
  ShmDir shm;
  ASSERT_FALSE(shm.path().empty());
  const auto source = dir.path() / "plugin";
  write_text(source, std::string(300'000, 'p'));
  // An unusual mode on purpose: a newly created file would not get 0751 by default, so finding it
  // on the copy proves that the mode was carried over.
  chmod(source.c_str(), 0751);
  // Six bytes are stored, without a closing zero. This is asserted because the test has nothing to
  // compare on a file system without user attributes.
  ASSERT_EQ(setxattr(source.c_str(), "user.vessik", "signed", 6, 0), 0);
  platform::LinuxPlatform platform;
  // The same checks run for a target beside the source and for one on the memory file system, as a
  // copy between volumes may take another route.
  for (const auto& target : {dir.path() / "copy", shm.path() / "copy"}) {
    write_text(target, "an older, longer file that must not survive as a tail of the copy");
    // The existing target has a mode of its own, which the copy must replace with the source's
    // 0751.
    chmod(target.c_str(), 0600);
    // copy_file returns an error, so a false value means success. That is the reverse of
    // unpack_zip and copy_tree, whose results are true on success.
    ASSERT_FALSE(platform.copy_file(source, target)) << target;
    EXPECT_EQ(read_text(target), read_text(source)) << target;
    EXPECT_EQ(mode_of(target), 0751) << target;
    // getxattr adds no closing zero; the zeroed buffer supplies it, and the string comparison
    // below depends on that.
    char value[16] = {};
    EXPECT_EQ(getxattr(target.c_str(), "user.vessik", value, sizeof value), 6) << target;
    EXPECT_STREQ(value, "signed") << target;
  }
}

TEST(CopyFile, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  // Opening a pipe for reading normally waits until someone writes to it. The copy has to refuse
  // it by its type, or this test would hang.
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  platform::LinuxPlatform platform;
  // True means an error came back, here for the pipe and below for a source that does not exist.
  EXPECT_TRUE(platform.copy_file(dir.path() / "pipe", dir.path() / "copy"));
  EXPECT_TRUE(platform.copy_file(dir.path() / "missing", dir.path() / "copy"));
}

TEST(CopyTree, FollowsLinksToFilesAndFailsOnOtherLinks) {
  test::TempDir dir;
  ShmDir shm;
  const auto bundle = dir.path() / "Fizz.vst3";
  write_text(bundle / "Contents/Resources/deep/data.bin", "data");
  write_text(bundle / "Contents/MacOS/plugin", "program");
  // The target is relative and is resolved from the link's own folder, so it leads to
  // Contents/Resources/deep/data.bin.
  fs::create_symlink("deep/data.bin", bundle / "Contents/Resources/current");
  platform::LinuxPlatform platform;

  const auto copy = shm.path() / "Fizz.vst3";
  ASSERT_TRUE(copy_tree(bundle, copy, platform));
  EXPECT_EQ(read_text(copy / "Contents/MacOS/plugin"), "program");
  EXPECT_EQ(read_text(copy / "Contents/Resources/deep/data.bin"), "data");
  // The copy holds a regular file with the target's content where the bundle had a link, so the
  // data is now there twice.
  EXPECT_FALSE(fs::is_symlink(copy / "Contents/Resources/current"));
  EXPECT_EQ(read_text(copy / "Contents/Resources/current"), "data");

  // "deep" is a folder, which a link may not point to in a copy. "nowhere" does not exist, and
  // following it gives ENOENT, error 2 on Linux.
  const std::pair<std::string, std::string> bad_links[] = {
      {"deep", "the source path is neither a regular file nor a symlink to a regular file"},
      {"nowhere", "No such file or directory (os error 2)"},
  };
  for (const auto& [target, text] : bad_links) {
    fs::create_symlink(target, bundle / "Contents/Resources/link");
    // Each case copies to a folder of its own, so whatever the first failed copy left behind
    // cannot change the second result. The link is removed below because creating it again under
    // the same name would fail.
    const auto result = copy_tree(bundle, shm.path() / ("copy-" + target), platform);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(), text);
    fs::remove(bundle / "Contents/Resources/link");
  }
}

}  // namespace
}  // namespace vpm::plugins
