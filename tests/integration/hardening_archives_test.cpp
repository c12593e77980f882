// Archives made to plant what a plug-in folder must never hold, volumes that fill in
// the middle of an install, and version files that would hang or swamp the catalogue.
// Real archives from the local maker's server, real folders, real tmpfs mounts
// (skipped where mounting is not permitted).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager/plugins/dirs.hpp"
#include "platform/linux/zip_unpack.hpp"
#include "support/maker_server.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using plugins_test::read_text;
using plugins_test::write_text;
using test::file_entry;
using test::folder_entry;
using test::symlink_entry;
using test::ZipEntry;

// Both texts are compared in full with the error an install returns, so rewording the message in
// the command means changing it here too.
constexpr const char* kCannotUnpack = "cannot unpack the download";
constexpr const char* kTooBig = "the download unpacks to more than it may: not installed";

// Packs three bytes into a 24-bit group and writes it as four 6-bit digits; bytes missing at the
// end become '='. For "M" (0x4D) the group is 0x4D0000, its first two digits are 19 and 16, and
// the result is "TQ==". The casts to unsigned char keep a byte of 0x80 or more from spreading sign
// bits over its neighbours.
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// The archive with one entry made a device, FIFO or socket: the zip writer makes only
// files, folders and links, and the reader takes an entry's type from the central
// directory's Unix attributes.
std::string with_type(std::string bytes, const std::string& name, unsigned type) {
  const std::string signature("PK\1\2", 4);
  // Zip numbers are little-endian: the low byte comes first. The casts matter because char may be
  // signed.
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  // Walks the central directory headers by their signature, stepping past each one found so the
  // search moves on.
  for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
    // A header's fixed part is 46 bytes with the name right after it, and the name's length is at
    // offset 28. Comparing that whole length means a longer name that merely starts the same does
    // not match.
    if (bytes.compare(at + 46, u16(at + 28), name) != 0) continue;
    // The Unix mode is the upper half of the 32-bit external attributes at offset 38. A FIFO gives
    // 010644, or 0x11A4, so the four bytes written are 00 00 A4 11.
    const std::uint32_t attributes = (type | 0644) << 16;
    for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<char>(attributes >> (8 * i));
    return bytes;
  }
  // A mistyped entry name ends the test here; returning the archive unchanged would let a case run
  // without its special entry.
  throw std::runtime_error("no entry " + name);
}

// `size` bytes drawn from `alphabet`: 256 letters do not compress, 4 compress about four to one.
std::string noise(std::size_t size, unsigned alphabet) {
  // The fixed seed gives the same bytes on every run, so archive sizes do not vary between runs.
  std::mt19937 random(7);
  std::string data(size, '\0');
  // With 4 letters each byte is one of 'a' to 'd' and carries two bits; with 256 the cast wraps
  // round and every byte value can occur.
  for (auto& c : data) c = static_cast<char>('a' + random() % alphabet);
  return data;
}

// Every path below the folder (links not followed) with its mode and a file's contents.
std::vector<std::string> snapshot(const fs::path& folder) {
  std::vector<std::string> seen;
  // symlink_status looks at the path itself, so a missing folder gives an empty list where the
  // iterator below would throw.
  if (!fs::exists(fs::symlink_status(folder))) return seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    // lstat describes a link itself, so a link put in place of a file or folder shows up as a
    // changed mode.
    lstat(entry.path().c_str(), &st);
    std::string line = entry.path().string() + " " + std::to_string(st.st_mode);
    // Contents are read for regular files alone: opening a FIFO here would wait for a writer.
    if (S_ISREG(st.st_mode)) line += "=" + read_text(entry.path());
    seen.push_back(line);
  }
  // Directory order is unspecified; sorting makes two snapshots of the same tree compare equal.
  std::sort(seen.begin(), seen.end());
  return seen;
}

// Lists one level, sorted, hidden names included. A missing folder throws, so an empty answer also
// proves that the folder exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A tmpfs of `size` at the folder for one test; `ok` false where mounting is not permitted.
class Tmpfs {
 public:
  Tmpfs(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    // Mounting hides whatever the folder held, so a test must fill it afterwards. On failure errno
    // still tells the reason, which the tests print when they skip.
    ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree even if something in it is still open. The object
    // is a local of the test body, so this happens before the fixture's temporary folder is
    // destroyed.
    if (ok) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool ok = false;

 private:
  fs::path at_;
};

// Runs the install command in this process against folders inside one temporary directory. Each
// test starts with version 0.9 in both formats, so a refusal can be checked by what is still there
// as well as by its error.
class HostileArchives : public ::testing::Test {
 protected:
  // The release record of an archive of exactly these bytes, served by the maker's server.
  Json release(const std::string& bytes, const std::string& version) {
    // The counter gives each archive of a test its own name on the server.
    const auto name = "hostile-" + std::to_string(++published_) + ".zip";
    const auto made = server_.control("POST", "/test/file", {{"name", name}, {"data_base64", base64(bytes)}});
    return {{"version", version},       {"platform", "macos"},  {"url", made["url"]},
            {"sha256", made["sha256"]}, {"size", made["size"]}, {"notes", ""},
            {"created", 1'700'000'000}, {"signature", ""}};
  }
  commands::Outcome install(const std::string& bytes, const std::string& version = "2.0.0") {
    return commands_.call("install", {{"product", "Fizz"}, {"release", release(bytes, version)}});
  }
  // The work folders of this process left in a temporary folder.
  static std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    // The process id in the prefix keeps work folders of other processes out of the result.
    const auto prefix = "vessik-plugins-manager-" + std::to_string(getpid()) + "-";
    for (const auto& name : names_in(folder)) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }
  void old_bundle(const fs::path& bundle) {
    write_text(bundle / "Contents/Info.plist",
               "<plist><dict><key>CFBundleShortVersionString</key><string>0.9</string></dict></plist>");
    write_text(bundle / "Contents/MacOS/plugin", "program 0.9");
  }

  // Declared first because the paths below are built from it and the commands from those paths;
  // members are initialised in declaration order and destroyed in reverse.
  test::TempDir dir_;
  fs::path tmp_ = dir_.path() / "tmp";
  fs::path vst3_ = dir_.path() / "VST3";
  fs::path au_ = dir_.path() / "Components";
  fs::path outside_ = dir_.path() / "outside";
  test::MakerServer server_;
  int published_ = 0;
  plugins_test::InProcessCommands commands_{
      {{"TMPDIR", tmp_.string()}, {"ZQM_VST3_DIR", vst3_.string()}, {"ZQM_AU_DIR", au_.string()}}};

  void SetUp() override {
    fs::create_directories(tmp_);
    // Lies outside the plug-in folders but inside the tree that snapshots cover, so a write
    // through a planted link would show.
    write_text(outside_ / "keep", "keep");
    old_bundle(vst3_ / "Fizz.vst3");
    old_bundle(au_ / "Fizz.component");
  }
};

TEST_F(HostileArchives, AreRefusedWithNothingPlaced) {
  const auto bundle = plugins_test::bundle_entries("Fizz.vst3", "2.0.0");
  // Puts a complete, valid bundle ahead of the extra entries, so the added entry is what the
  // refusal must be due to.
  const auto plus = [&bundle](std::vector<ZipEntry> more) {
    more.insert(more.begin(), bundle.begin(), bundle.end());
    return test::zip_bytes_or_throw(more);
  };
  const auto special = [&plus](unsigned type) {
    return with_type(plus({file_entry("Fizz.vst3/Contents/Resources/special", "")}),
                     "Fizz.vst3/Contents/Resources/special", type);
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"the bundle is a link out of the archive",
       test::zip_bytes_or_throw({symlink_entry("Fizz.vst3", outside_.string())}), kCannotUnpack},
      // Checked before either format is placed: the VST3 bundle beside it stays out too.
      {"the AU bundle is a link to the VST3 one", plus({symlink_entry("Fizz.component", "Fizz.vst3")}),
       kCannotUnpack},
      {"the bundle is a file", test::zip_bytes_or_throw({file_entry("Fizz.vst3", "not a folder")}),
       kCannotUnpack},
      {"a character device in the bundle", special(S_IFCHR), kCannotUnpack},
      {"a block device in the bundle", special(S_IFBLK), kCannotUnpack},
      {"a socket in the bundle", special(S_IFSOCK), kCannotUnpack},
      // 64 MiB of zeros in some 64 KiB: stopped at 200 times the archive's size.
      {"a zip bomb", plus({file_entry("Fizz.vst3/Contents/Resources/zeros", std::string(64 << 20, '\0'))}),
       kTooBig},
  };
  // Taken once for all cases, since each must leave the whole tree, temporary folder included,
  // exactly as it found it.
  const auto before = snapshot(dir_.path());
  for (const auto& c : cases) {
    const auto result = install(c.bytes);
    // Stops at the first archive that gets installed: the changed tree would make the later
    // comparisons meaningless.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(snapshot(dir_.path()), before) << c.what;
    EXPECT_EQ(bundle_version(vst3_ / "Fizz.vst3"), "0.9") << c.what;
  }
  EXPECT_EQ(commands_.platform.registry_restarts, 0);
}

TEST_F(HostileArchives, ModesAreMaskedToNoSpecialBitsAndNoOtherWriters) {
  auto entries = plugins_test::bundle_entries("Fizz.vst3", "2.0.0");
  entries.push_back(file_entry("Fizz.vst3/Contents/MacOS/setuid", "x", 04755));
  entries.push_back(file_entry("Fizz.vst3/Contents/MacOS/setgid", "x", 02775));
  entries.push_back(file_entry("Fizz.vst3/Contents/Resources/shared.txt", "x", 0666));
  entries.push_back(folder_entry("Fizz.vst3/Contents/Resources/open/", 01777));
  entries.push_back(file_entry("Fizz.vst3/Contents/Resources/pipe", ""));
  // The zip reader itself takes a FIFO entry for a plain file.
  const auto bytes =
      with_type(test::zip_bytes_or_throw(entries), "Fizz.vst3/Contents/Resources/pipe", S_IFIFO);
  ASSERT_EQ(install(bytes), Json::array({"VST3 2.0.0"}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(vst3_ / "Fizz.vst3/Contents/Resources/pipe")));

  // Permission bits without the file type, read with lstat so that a link is not followed.
  const auto mode = [this](const char* path) {
    struct stat st {};
    EXPECT_EQ(lstat((vst3_ / "Fizz.vst3" / path).c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  // The bits that must go are 07022: setuid, setgid, sticky, and write for group and others. That
  // turns 04755, 02775 and 01777 into 0755, and 0666 into 0644.
  EXPECT_EQ(mode("Contents/MacOS/setuid"), 0755u);
  EXPECT_EQ(mode("Contents/MacOS/setgid"), 0755u);
  EXPECT_EQ(mode("Contents/Resources/shared.txt"), 0644u);
  EXPECT_EQ(mode("Contents/Resources/open"), 0755u);
  EXPECT_EQ(mode("Contents/MacOS/plugin"), 0755u);  // what was fine stays as it was
  for (const auto& entry : fs::recursive_directory_iterator(vst3_ / "Fizz.vst3")) {
    // A link's own mode is 0777 on Linux and would fail the check, though it grants nothing.
    if (entry.is_symlink()) continue;
    EXPECT_EQ(mode(fs::relative(entry.path(), vst3_ / "Fizz.vst3").c_str()) & 07022, 0u) << entry.path();
  }
}

TEST_F(HostileArchives, AnHonestArchiveLargerThanTheTemporaryVolumeFailsTheUnpack) {
  const fs::path small = dir_.path() / "small";
  Tmpfs mount(small, "3m");
  if (!mount.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  // About 1 MiB to download, 4 MiB unpacked: the download fits, its content does not.
  auto entries = plugins_test::bundle_entries("Fizz.vst3", "2.0.0");
  entries.push_back(file_entry("Fizz.vst3/Contents/Resources/samples", noise(4 << 20, 4)));
  const auto bytes = test::zip_bytes_or_throw(entries);
  // Makes sure that the download fits the 3 MiB volume, so the failure below comes from unpacking
  // and not from fetching.
  ASSERT_LT(bytes.size(), std::size_t{2} << 20);

  const auto before = snapshot(dir_.path());
  // Set after the fixture's own environment, so that this install works on the small volume.
  test::ScopedEnv on_small("TMPDIR", small.c_str());
  const auto result = install(bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCannotUnpack);
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_EQ(bundle_version(vst3_ / "Fizz.vst3"), "0.9");
  // The downloaded archive and the half-unpacked files must both be gone, or the volume would stay
  // full for the next try.
  EXPECT_THAT(names_in(small), ::testing::IsEmpty());
}

TEST_F(HostileArchives, WhatCannotFitIsRefusedBeforeAnythingIsWritten) {
  const fs::path small = dir_.path() / "small";
  Tmpfs mount(small, "8m");
  if (!mount.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  struct Case {
    const char* what;
    std::string data;
    platform::Unpacked expected;
  };
  const Case cases[] = {
      // 64 MiB of zeros from a few dozen KiB: past 200 times its size.
      {"a bomb", std::string(64 << 20, '\0'), platform::Unpacked::too_big},
      // Within the ratio, but more than the volume holds.
      {"an honest archive", noise(12 << 20, 256), platform::Unpacked::no_room},
  };
  for (const auto& c : cases) {
    const auto zip = dir_.path() / "archive.zip";
    // The archive lies outside the small volume, leaving its 8 MiB to the unpacked files alone.
    write_text(zip, test::zip_bytes_or_throw({file_entry("Fizz.vst3/Contents/Resources/big", c.data)}));
    const auto stage = small / "stage";
    // The bomb's 64 MiB would not fit the volume either, so too_big shows that the ratio is judged
    // ahead of the free room.
    EXPECT_EQ(platform::unpack_zip_bounded(zip, stage), c.expected) << c.what;
    EXPECT_THAT(names_in(stage), ::testing::IsEmpty()) << c.what;
    // Each case starts without a stage folder.
    fs::remove_all(stage);
  }
}

TEST_F(HostileArchives, AFullPluginVolumeKeepsTheOldVersionAndLeavesNoPartialCopy) {
  // The bundle from SetUp would be hidden by the mount; the old version is written again below, on
  // the small volume itself.
  fs::remove_all(vst3_);
  Tmpfs mount(vst3_, "1m");
  if (!mount.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  old_bundle(vst3_ / "Fizz.vst3");
  const auto before = snapshot(vst3_);
  // The temporary folder lies on another volume, so the bundle arrives by copy.
  auto entries = plugins_test::bundle_entries("Fizz.vst3", "2.0.0");
  // 2 MiB that do not compress, for a volume of 1 MiB: the unpack in the temporary folder succeeds
  // and the copy runs out of room.
  entries.push_back(file_entry("Fizz.vst3/Contents/Resources/samples", noise(2 << 20, 256)));
  const auto result = install(test::zip_bytes_or_throw(entries));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot install " + (vst3_ / "Fizz.vst3").string() + ": No space left on device (os error 28)");
  EXPECT_EQ(snapshot(vst3_), before);
  // names_in shows hidden names too, so a ".partial" folder left beside the bundle would fail
  // this.
  EXPECT_EQ(names_in(vst3_), std::vector<std::string>{"Fizz.vst3"});
  EXPECT_EQ(bundle_version(vst3_ / "Fizz.vst3"), "0.9");
  EXPECT_EQ(read_text(au_ / "Fizz.component/Contents/MacOS/plugin"), "program 0.9");  // never reached
  EXPECT_THAT(leftovers(tmp_), ::testing::IsEmpty());

  // With room again the same volume takes the new version whole, and nothing beside it.
  fs::remove_all(vst3_ / "Fizz.vst3");
  ASSERT_EQ(install(test::zip_bytes_or_throw(plugins_test::bundle_entries("Fizz.vst3", "2.0.1")), "2.0.1"),
            Json::array({"VST3 2.0.1"}));
  EXPECT_EQ(bundle_version(vst3_ / "Fizz.vst3"), "2.0.1");
  EXPECT_EQ(names_in(vst3_), std::vector<std::string>{"Fizz.vst3"});
}

TEST_F(HostileArchives, LeftoversOfStoppedRunsGoButNothingElse) {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, an ended child keeps its process id and would still look like an existing
  // process.
  waitpid(child, nullptr, 0);
  const auto dead = std::to_string(child);
  // The parent of this test program serves as a running process other than the one that installs.
  const auto live = std::to_string(getppid());
  for (const auto* folder : {&vst3_, &au_}) {
    const auto name = folder == &vst3_ ? std::string("Fizz.vst3") : std::string("Fizz.component");
    // Work copies are named ".<bundle>.<process id>.partial" or ".removing". Those of the ended
    // process must go, that of the running one must stay, and ".notes", which has no process id,
    // is not a work copy at all.
    write_text(*folder / ("." + name + "." + dead + ".partial") / "Contents/half", "x");
    write_text(*folder / ("." + name + "." + dead + ".removing") / "Contents/half", "x");
    write_text(*folder / ("." + name + "." + live + ".partial") / "Contents/busy", "x");
    write_text(*folder / ("." + name + ".notes") / "mine", "x");
  }
  ASSERT_EQ(install(test::zip_bytes_or_throw(plugins_test::bundle_entries("Fizz.vst3", "2.0.0"))),
            Json::array({"VST3 2.0.0"}));
  // Sorted by bytes: '.' comes before 'F', and the digits of a process id before the 'n' of
  // "notes".
  EXPECT_EQ(names_in(vst3_),
            (std::vector<std::string>{".Fizz.vst3." + live + ".partial", ".Fizz.vst3.notes", "Fizz.vst3"}));

  EXPECT_EQ(commands_.call("uninstall", {{"product", "Fizz"}}), Json::array({"VST3 removed", "AU removed"}));
  // The archive held just the VST3 format, so the AU folder is checked after the uninstall, which
  // has to clear leftovers by the same rule.
  EXPECT_EQ(names_in(au_),
            (std::vector<std::string>{".Fizz.component." + live + ".partial", ".Fizz.component.notes"}));
  EXPECT_EQ(names_in(vst3_),
            (std::vector<std::string>{".Fizz.vst3." + live + ".partial", ".Fizz.vst3.notes"}));
}

TEST(BundleVersion, VersionFilesAreReadOnlyAsSmallRegularFiles) {
  test::TempDir dir;
  const std::string plist =
      "<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>";
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
  const auto fifo = [](const fs::path& at) {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
  };
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"Info.plist links to /dev/zero",
       [&](const fs::path& b) { link("/dev/zero", b / "Contents/Info.plist"); }},
      {"moduleinfo.json links to /dev/zero",
       [&](const fs::path& b) { link("/dev/zero", b / "Contents/Resources/moduleinfo.json"); }},
      {"Info.plist is a FIFO", [&](const fs::path& b) { fifo(b / "Contents/Info.plist"); }},
      {"moduleinfo.json is a FIFO",
       [&](const fs::path& b) { fifo(b / "Contents/Resources/moduleinfo.json"); }},
      {"Info.plist links to a good list",
       [&](const fs::path& b) {
         // The list behind the link is valid, so the refusal is due to the link itself and not to
         // what it points to.
         write_text(b / "Contents/real.plist", plist);
         link("real.plist", b / "Contents/Info.plist");
       }},
      {"moduleinfo.json is past 1 MiB",
       [&](const fs::path& b) {
         // The blanks alone make 1 MiB and the text around them takes it over the limit. It is
         // valid JSON with a version, so size is the one reason to refuse it.
         write_text(
             b / "Contents/Resources/moduleinfo.json",
             "{\"Version\": \"1.0\", \"padding\": \"" + std::string(std::size_t{1} << 20, ' ') + "\"}");
       }},
  };
  const auto started = std::chrono::steady_clock::now();
  int n = 0;
  for (const auto& c : cases) {
    const auto bundle = dir.path() / ("Fizz" + std::to_string(++n) + ".vst3");
    c.make(bundle);
    EXPECT_EQ(bundle_version(bundle), std::nullopt) << c.what;
  }
  // One limit for all the cases together, so that slowly reading an endless file counts as a
  // failure even if it gives up in the end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // A regular module information file next to an unreadable list still gives its version.
  const auto usual = dir.path() / "Usual.vst3";
  link("/dev/zero", usual / "Contents/Info.plist");
  write_text(usual / "Contents/Resources/moduleinfo.json", "{\"Version\": \"1.2.3\"}");
  EXPECT_EQ(bundle_version(usual), "1.2.3");
}

}  // namespace
}  // namespace vpm::plugins
