// The Linux stand-ins for the disk image, the app copy and the relaunch.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/linux_platform.hpp"
#include "support/fifo_signal.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test::selfupdate {
namespace {

// On Linux a disk image is a zip archive under a .dmg name. An archive that cannot be written
// throws, so a test does not go on with a missing image.
fs::path write_image(const fs::path& path, const std::vector<ZipEntry>& entries) {
  write_zip_or_throw(path, entries);
  return path;
}

TEST(LinuxImage, AttachUnpacksTheImageKeepingLinksAndModesAndDetachRemovesIt) {
  TempDir temp;
  auto entries = app_entries(kAppName, "0.5.0");
  entries.push_back(symlink_entry("Applications", "/Applications"));
  // Mode 0600 is unlike the usual default for new files, so the check below fails if modes are not
  // taken from the archive.
  entries.push_back(file_entry("private.txt", "secret", 0600));
  const auto image = write_image(temp.path() / "update.dmg", entries);
  // Neither folder exists yet, so attach_image has to make both. detach_image removes only the
  // mount point and leaves "work" in place.
  const auto mount = temp.path() / "work" / "mnt";

  platform::LinuxPlatform platform;
  ASSERT_TRUE(platform.attach_image(image, mount));
  const auto app = mount / kAppName;
  EXPECT_EQ(read_text(app / "Contents/Info.plist"), info_plist("0.5.0"));
  EXPECT_EQ(mode_of(app / "Contents/MacOS" / kExecutable), 0755u);
  EXPECT_EQ(mode_of(mount / "private.txt"), 0600u);
  EXPECT_TRUE(fs::is_symlink(app / "Contents/Resources/current"));
  EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/current"), "notes.txt");
  EXPECT_TRUE(fs::is_symlink(mount / "Applications"));
  // The target lies outside the mount point and is still allowed: a link may point anywhere as
  // long as nothing is written through it.
  EXPECT_EQ(fs::read_symlink(mount / "Applications"), "/Applications");

  platform.detach_image(mount);
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mount)));
  EXPECT_TRUE(fs::exists(temp.path() / "work"));
}

TEST(LinuxImage, AttachRefusesEntriesThatLeaveTheMountPoint) {
  TempDir temp;
  const auto outside = temp.path() / "outside";
  // The folder is made beforehand so that a write to it could succeed. Otherwise the absolute and
  // the link case might fail merely for want of a folder.
  fs::create_directories(outside);
  // In the nested case "a/../../escape.txt" goes one level down and two up, and so ends beside the
  // mount point. In the last case each name is harmless by itself: the escape comes from the first
  // entry being a link that the second one passes through.
  const std::pair<const char*, std::vector<ZipEntry>> cases[] = {
      {"dot-dot", {file_entry("../escape.txt", "x")}},
      {"nested dot-dot", {folder_entry("a/"), file_entry("a/../../escape.txt", "x")}},
      {"absolute", {file_entry((outside / "escape.txt").string(), "x")}},
      {"through a link", {symlink_entry("link", outside.string()), file_entry("link/escape.txt", "x")}},
  };
  platform::LinuxPlatform platform;
  for (const auto& [name, entries] : cases) {
    const auto image = write_image(temp.path() / "update.dmg", entries);
    const auto mount = temp.path() / "mnt";
    EXPECT_FALSE(platform.attach_image(image, mount)) << name;
    EXPECT_FALSE(fs::exists(outside / "escape.txt")) << name;
    EXPECT_FALSE(fs::exists(temp.path() / "escape.txt")) << name;
    // A refused image may already have unpacked some entries, and the next case uses the same
    // mount point.
    platform.detach_image(mount);
  }
  write_file(temp.path() / "not-a-zip.dmg", "this is no archive");
  EXPECT_FALSE(platform.attach_image(temp.path() / "not-a-zip.dmg", temp.path() / "mnt"));
  EXPECT_FALSE(platform.attach_image(temp.path() / "missing.dmg", temp.path() / "mnt2"));
}

TEST(LinuxImage, CopyAppKeepsLinksModesAndExtendedAttributes) {
  TempDir temp;
  const auto app = temp.path() / "image" / kAppName;
  make_bundle(app, "0.5.0");
  write_file(app / "Contents/Resources/private", "p", fs::perms(0600));
  fs::create_symlink("notes.txt", app / "Contents/Resources/current");
  fs::create_symlink("Resources", app / "Contents/Linked");
  fs::create_symlink("missing", app / "Contents/Dangling");
  // The file goes in before the folder loses its write permission. The copy faces the same order:
  // it can set mode 0555 only after the contents are in place, unless it runs as root.
  fs::create_directories(app / "Contents/ReadOnly");
  write_file(app / "Contents/ReadOnly/inside", "r");
  fs::permissions(app / "Contents/ReadOnly", fs::perms(0555));
  // Not every file system takes user attributes, so they are compared only if both could be set.
  // The lengths 9 and 8 leave out the closing zero byte.
  const bool xattrs =
      setxattr((app / "Contents/Info.plist").c_str(), "user.vessik.test", "file-attr", 9, 0) == 0 &&
      setxattr(app.c_str(), "user.vessik.test", "dir-attr", 8, 0) == 0;

  platform::LinuxPlatform platform;
  const auto copy = temp.path() / "Applications" / ".copy.app.new";
  fs::create_directories(copy.parent_path());
  ASSERT_TRUE(platform.copy_app(app, copy));

  EXPECT_EQ(read_text(copy / "Contents/Info.plist"), info_plist("0.5.0"));
  EXPECT_EQ(mode_of(copy / "Contents/MacOS" / kExecutable), 0755u);
  EXPECT_EQ(mode_of(copy / "Contents/Resources/private"), 0600u);
  EXPECT_EQ(mode_of(copy / "Contents/ReadOnly"), 0555u);
  EXPECT_EQ(read_text(copy / "Contents/ReadOnly/inside"), "r");
  // One link to a file, one to a folder and one to nothing. A copy that followed links would turn
  // the second into a full folder and fail on the third.
  for (const auto& [link, target] : {std::pair{"Contents/Resources/current", "notes.txt"},
                                     {"Contents/Linked", "Resources"},
                                     {"Contents/Dangling", "missing"}}) {
    EXPECT_TRUE(fs::is_symlink(copy / link)) << link;
    EXPECT_EQ(fs::read_symlink(copy / link), target) << link;
  }
  if (xattrs) {
    char value[32] = {};
    // getxattr returns the length and adds no zero byte, so the strings below are built with an
    // explicit length.
    EXPECT_EQ(getxattr((copy / "Contents/Info.plist").c_str(), "user.vessik.test", value, sizeof value), 9);
    EXPECT_EQ(std::string(value, 9), "file-attr");
    EXPECT_EQ(getxattr(copy.c_str(), "user.vessik.test", value, sizeof value), 8);
    EXPECT_EQ(std::string(value, 8), "dir-attr");
  }
  // Makes both folders writable again, since an ordinary user cannot delete a file from a folder
  // without write permission when the temporary folder is cleared.
  fs::permissions(app / "Contents/ReadOnly", fs::perms(0755));
  fs::permissions(copy / "Contents/ReadOnly", fs::perms(0755));

  // The copy goes only to a fresh place in an existing folder.
  EXPECT_FALSE(platform.copy_app(app, copy)) << "destination exists";
  EXPECT_FALSE(platform.copy_app(app, temp.path() / "Nowhere" / "copy.app")) << "no parent folder";
  EXPECT_FALSE(platform.copy_app(temp.path() / "missing.app", temp.path() / "copy2.app")) << "no source";
}

TEST(LinuxRelaunch, StartsTheBundlesExecutableAboutASecondLater) {
  TempDir temp;
  const auto bundle = temp.path() / kAppName;
  const auto marker = temp.path() / "started";
  FifoSignal started(temp.path() / "started.signal");
  // The executable's name comes from Info.plist, and the blank in it shows that the path reaches
  // the shell in one piece.
  write_file(bundle / "Contents/Info.plist", info_plist("0.5.0", "run me"));
  write_file(bundle / "Contents/MacOS/run me",
             "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n" + started.shell_command() + "\n",
             fs::perms(0755));

  platform::LinuxPlatform platform;
  // Returns true as soon as the start is arranged, not when the executable runs, so the marker
  // cannot be expected yet.
  ASSERT_TRUE(platform.relaunch(bundle));
  // The starter waits a second before it runs the executable.
  EXPECT_FALSE(fs::exists(marker));
  // The script signals after it has written the marker, so the text can be read without a further
  // wait.
  started.wait(std::chrono::seconds(30));
  // The script wrote its own $0, which shows that it was started by its full path in the bundle.
  EXPECT_EQ(read_text(marker), (bundle / "Contents/MacOS/run me").string() + "\n");
}

TEST(LinuxRelaunch, FailsWhenTheBundleNamesNoExecutableItHolds) {
  TempDir temp;
  platform::LinuxPlatform platform;
  const auto bundle = temp.path() / kAppName;
  EXPECT_FALSE(platform.relaunch(bundle)) << "no bundle";
  // The bundle is built up step by step, so each call meets a different fault: now the property
  // list is valid, but the file it names is absent.
  write_file(bundle / "Contents/Info.plist", info_plist("0.5.0"));
  EXPECT_FALSE(platform.relaunch(bundle)) << "no executable";
  write_file(temp.path() / "outside", "#!/bin/sh\n", fs::perms(0755));
  write_file(bundle / "Contents/Info.plist", info_plist("0.5.0", "../../outside"));
  EXPECT_FALSE(platform.relaunch(bundle)) << "a path, not a name";
  write_file(bundle / "Contents/Info.plist", "not a property list");
  EXPECT_FALSE(platform.relaunch(bundle)) << "damaged Info.plist";
}

}  // namespace
}  // namespace vpm::test::selfupdate
