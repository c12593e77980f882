// Runs killed with SIGKILL at random moments, and runs whose system calls fail below the
// program (strace's fault injection, at the end of this file). Killed at random moments: an install over an
// older version (plug-in folders on the work folder's volume, and on another one so that the bundles are
// copied), an uninstall, and the manager's own update; and several updates of the
// manager started at once. After every kill each bundle is whole, the old version or the
// new one with every file in place, or absent; the manager's bundle is whole and runs;
// and the next run of the same command succeeds and leaves nothing behind.
//
// Real processes (tools/invoke), the local maker's server and real archives. Downloads
// are paced piece by piece, and the kills are aimed three ways: at any moment of the
// run, after the download's last piece (unpack, copy, swap), and after the first change
// the run makes in the folders it installs into.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "manager/plugins/dirs.hpp"
#include "platform/bundle.hpp"
#include "support/invoke.hpp"
#include "support/invoke_child.hpp"
#include "support/maker_server.hpp"
#include "support/release_server.hpp"
#include "support/sanitized.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr const char* kWorkPrefix = "vessik-plugins-manager-";

// A tree as text: every path below the root with a file's content (and "+x" for an
// executable), a link's target, or "/" for a folder.
using Tree = std::map<std::string, std::string>;

// The tree the entries under "<root>/" make.
Tree tree_of(const std::vector<ZipEntry>& entries, const std::string& root) {
  Tree tree;
  const std::string prefix = root + "/";
  for (const auto& entry : entries) {
    if (!entry.path.starts_with(prefix)) continue;
    std::string path = entry.path.substr(prefix.size());
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) continue;
    switch (entry.kind) {
      case ZipEntry::Kind::folder:
        tree[path] = "/";
        break;
      case ZipEntry::Kind::symlink:
        tree[path] = "-> " + entry.target;
        break;
      case ZipEntry::Kind::file:
        tree[path] = entry.data + ((entry.mode & 0100) ? " +x" : "");
        break;
    }
  }
  return tree;
}

// The tree on disk; nothing when the root is absent.
std::optional<Tree> read_tree(const fs::path& root) {
  const auto status = fs::symlink_status(root);
  if (!fs::exists(status)) return std::nullopt;
  Tree tree;
  if (!fs::is_directory(status)) {
    tree[""] = "not a folder";
    return tree;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto path = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[path] = "/";
    } else {
      const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      tree[path] = selfupdate::read_text(entry.path()) + (executable ? " +x" : "");
    }
  }
  return tree;
}

// "absent", "old", "new", or what is wrong with the tree, judged against the new one.
std::string state_of(const fs::path& root, const Tree& old_tree, const Tree& new_tree) {
  const auto tree = read_tree(root);
  if (!tree) return "absent";
  if (*tree == old_tree) return "old";
  if (*tree == new_tree) return "new";
  std::string missing;
  std::string extra;
  std::string changed;
  for (const auto& [path, value] : new_tree) {
    const auto found = tree->find(path);
    if (found == tree->end()) {
      if (missing.empty()) missing = path;
    } else if (found->second != value && found->second != old_tree.at(path) && changed.empty()) {
      changed = path + "\" holds \"" + found->second.substr(0, 40);
    }
  }
  for (const auto& [path, value] : *tree) {
    if (!new_tree.contains(path) && !old_tree.contains(path) && extra.empty()) extra = path;
  }
  return "partial (" + std::to_string(tree->size()) + " of " + std::to_string(new_tree.size()) +
         " entries; first missing: \"" + missing + "\"; first unknown: \"" + extra +
         "\"; first of neither version: \"" + changed + "\")";
}

// Writes the entries under `parent`, as an unpacked archive would lay them out.
void write_entries(const fs::path& parent, const std::vector<ZipEntry>& entries) {
  for (const auto& entry : entries) {
    const auto path = parent / entry.path;
    switch (entry.kind) {
      case ZipEntry::Kind::folder:
        fs::create_directories(path);
        break;
      case ZipEntry::Kind::symlink:
        fs::create_directories(path.parent_path());
        fs::create_symlink(entry.target, path);
        break;
      case ZipEntry::Kind::file:
        selfupdate::write_file(path, entry.data, fs::perms(entry.mode ? entry.mode : 0644));
        break;
    }
  }
}

// Entries of the folder besides the ones named.
std::vector<std::string> others_in(const fs::path& folder, const std::set<std::string>& expected) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (!expected.contains(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> work_folders(const fs::path& tmp) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(kWorkPrefix)) names.push_back(name);
  }
  return names;
}

// Wakes when something is made, removed or renamed in any of the folders.
class FirstChange {
 public:
  explicit FirstChange(const std::vector<fs::path>& folders) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (const auto& folder : folders) {
      inotify_add_watch(fd_, folder.c_str(),
                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    }
  }
  ~FirstChange() { close(fd_); }
  FirstChange(const FirstChange&) = delete;
  FirstChange& operator=(const FirstChange&) = delete;
  bool wait(std::chrono::milliseconds limit) {
    pollfd set{fd_, POLLIN, 0};
    return poll(&set, 1, static_cast<int>(limit.count())) > 0;
  }

 private:
  int fd_;
};

// The moments a whole run reaches, from its start: the download's last piece, the first
// change in the watched folders, its end.
struct Timeline {
  microseconds downloaded{0};
  microseconds changed{0};
  microseconds ended{0};
};

microseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<microseconds>(Clock::now() - start);
}

// How a trial picks its moment to kill.
enum class Aim { anytime, after_download, after_first_change };

// Starts the run, waits for the moment `aim` picks in `timeline` and kills it.
InvokeChild::Ended kill_at_random(std::mt19937& random, Aim aim, const Timeline& timeline,
                                  const std::string& command, const Json& args, const EnvMap& env,
                                  const std::string& last_piece, const std::vector<fs::path>& watched) {
  auto uniform = [&](microseconds upto) {
    return microseconds(std::uniform_int_distribution<long>(0, std::max<long>(upto.count(), 1))(random));
  };
  std::optional<FirstChange> change;
  if (aim == Aim::after_first_change) change.emplace(watched);
  InvokeChild child(command, args, env);
  switch (aim) {
    case Aim::anytime:
      child.wait_for_output("", uniform(timeline.ended));
      break;
    case Aim::after_download:
      child.wait_for_output(last_piece, std::chrono::seconds(30));
      child.wait_for_output("", uniform(timeline.ended - timeline.downloaded));
      break;
    case Aim::after_first_change:
      change->wait(std::chrono::seconds(30));
      child.wait_for_output("", uniform(timeline.ended - timeline.changed));
      break;
  }
  return child.kill();
}

// Whole runs, watched, to learn where their moments fall: the quickest of three, each
// after `reset`, so that a first run slowed by cold caches does not stretch the aims.
Timeline time_runs(const std::function<void()>& reset, const std::string& command, const Json& args,
                   const EnvMap& env, const std::string& last_piece, const std::vector<fs::path>& watched) {
  Timeline quickest{microseconds::max(), microseconds::max(), microseconds::max()};
  for (int run = 0; run < 3; ++run) {
    reset();
    FirstChange change(watched);
    const auto start = Clock::now();
    InvokeChild child(command, args, env);
    if (!last_piece.empty()) {
      EXPECT_TRUE(child.wait_for_output(last_piece, std::chrono::seconds(30))) << command;
      quickest.downloaded = std::min(quickest.downloaded, since(start));
    } else {
      quickest.downloaded = microseconds(0);
    }
    EXPECT_TRUE(change.wait(std::chrono::seconds(30))) << command << ": no change seen";
    quickest.changed = std::min(quickest.changed, since(start));
    const auto ended = child.wait();
    quickest.ended = std::min(quickest.ended, since(start));
    EXPECT_EQ(ended.result.status, 0) << command << ": " << ended.result.out.dump() << ended.result.err;
  }
  return quickest;
}

// The tally of what the kills found, printed for whoever tunes the aims.
struct Tally {
  std::map<std::string, int> seen;
  int ended_first = 0;
  std::string text() const {
    std::ostringstream out;
    for (const auto& [state, count] : seen) out << state << ": " << count << "; ";
    out << "ended before the kill: " << ended_first;
    return out.str();
  }
};

std::mt19937 seeded_random() {
  const auto seed = std::random_device{}();
  std::cout << "random seed " << seed << "\n";
  return std::mt19937(seed);
}

// ---- plug-ins ----

const std::string kProduct = "Kestrel";
const std::vector<std::string> kExtensions = {"vst3", "component"};

// Both bundles of a release: a property list, a program, a nested folder of small files
// and a link, enough files that unpacking and copying them takes a moment.
std::vector<ZipEntry> plugin_entries(const std::string& version, bool with_link) {
  std::vector<ZipEntry> entries;
  for (const auto& extension : kExtensions) {
    const std::string root = kProduct + "." + extension + "/";
    entries.push_back(folder_entry(root));
    entries.push_back(folder_entry(root + "Contents/"));
    entries.push_back(file_entry(root + "Contents/Info.plist",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                 "<key>CFBundleShortVersionString</key><string>" +
                                     version + "</string></dict></plist>\n"));
    entries.push_back(folder_entry(root + "Contents/MacOS/"));
    entries.push_back(file_entry(root + "Contents/MacOS/" + kProduct, "program " + version, 0755));
    entries.push_back(folder_entry(root + "Contents/Resources/"));
    entries.push_back(folder_entry(root + "Contents/Resources/parts/"));
    for (int i = 0; i < 40; ++i) {
      const auto n = std::to_string(i);
      entries.push_back(file_entry(root + "Contents/Resources/parts/part-" + n + ".txt",
                                   version + " part " + n + " " + std::string(64, 'p')));
    }
    if (with_link) entries.push_back(symlink_entry(root + "Contents/Resources/current", "parts/part-0.txt"));
  }
  return entries;
}

// A folder on another volume than the temporary folder, removed at the end.
class OtherVolume {
 public:
  explicit OtherVolume(const fs::path& beside) {
    std::string pattern = "/dev/shm/vpm-kills-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    struct stat here {};
    struct stat there {};
    if (stat(beside.c_str(), &here) == 0 && stat(path_.c_str(), &there) == 0 && here.st_dev != there.st_dev)
      ok_ = true;
  }
  ~OtherVolume() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
  bool ok() const { return ok_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

class PluginKills : public ::testing::Test {
 protected:
  plugins_test::ReleaseServer releases;
  TempDir dir;
  fs::path tmp = dir.path() / "tmp";
  Json old_release;
  Json new_release;
  Json paced_release;  // the new one, downloaded piece by piece
  Tree old_tree;
  Tree new_tree;

  void SetUp() override {
    fs::create_directories(tmp);
    make_releases(true);
  }

  // Across volumes a link in a bundle arrives as a copy of the file it points to (the
  // copy's rule), so the comparison there uses bundles without one.
  void make_releases(bool with_link) {
    const auto old_entries = plugin_entries("1.0.0", with_link);
    const auto new_entries = plugin_entries("2.0.0", with_link);
    old_release = releases.release(old_entries, "1.0.0");
    new_release = releases.release(new_entries, "2.0.0");
    // About 25 pieces, 8 ms apart.
    const auto size = new_release["size"].get<std::uint64_t>();
    paced_release = new_release;
    paced_release["url"] =
        new_release["url"].get<std::string>() + "?chunk=" + std::to_string(size / 25 + 1) + "&pause_ms=8";
    old_tree = tree_of(old_entries, kProduct + ".vst3");
    new_tree = tree_of(new_entries, kProduct + ".vst3");
    // Both bundles hold the same files.
    ASSERT_EQ(tree_of(new_entries, kProduct + ".component"), new_tree);
  }

  EnvMap env(const fs::path& plugins_root) const {
    return {{"HOME", (dir.path() / "home").string()},
            {"ZQM_SERVER", releases.server().url()},
            {"ZQM_SESSION_FILE", (dir.path() / "session.json").string()},
            {"ZQM_VST3_DIR", (plugins_root / "VST3").string()},
            {"ZQM_AU_DIR", (plugins_root / "Components").string()},
            {"TMPDIR", tmp.string()}};
  }

  static std::vector<fs::path> bundles(const fs::path& plugins_root) {
    return {plugins_root / "VST3" / (kProduct + ".vst3"),
            plugins_root / "Components" / (kProduct + ".component")};
  }

  // The folders a run changes first: the plug-in folders and the bundles' nested folders.
  static std::vector<fs::path> watched(const fs::path& plugins_root) {
    std::vector<fs::path> folders = {plugins_root / "VST3", plugins_root / "Components"};
    for (const auto& bundle : bundles(plugins_root)) folders.push_back(bundle / "Contents/Resources/parts");
    return folders;
  }

  Json install_args(const Json& release) const { return {{"product", kProduct}, {"release", release}}; }

  void run_ok(const std::string& command, const Json& args, const EnvMap& env) {
    const auto r = invoke(command, args, env);
    ASSERT_TRUE(r.ok()) << command << ": " << r.out.dump() << r.err;
  }

  // After the next successful run: the bundles as expected, and nothing else left in the
  // plug-in folders or the temporary folder.
  void expect_clean(const fs::path& plugins_root, const std::string& expected) {
    for (const auto& bundle : bundles(plugins_root)) {
      EXPECT_EQ(state_of(bundle, old_tree, new_tree), expected) << bundle;
      EXPECT_EQ(others_in(bundle.parent_path(), {bundle.filename().string()}), std::vector<std::string>{})
          << bundle.parent_path();
    }
    EXPECT_EQ(work_folders(tmp), std::vector<std::string>{});
  }

  void install_kills(const fs::path& plugins_root, int trials) {
    auto random = seeded_random();
    const auto e = env(plugins_root);
    const std::string last_piece = "\"done\":" + paced_release["size"].dump() + ",";
    const auto timeline = time_runs([&] { run_ok("install", install_args(old_release), e); }, "install",
                                    install_args(paced_release), e, last_piece, watched(plugins_root));
    ASSERT_FALSE(HasFailure());
    std::cout << "install: download " << timeline.downloaded.count() << " us, first change "
              << timeline.changed.count() << " us, end " << timeline.ended.count() << " us\n";

    Tally tally;
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      run_ok("install", install_args(old_release), e);
      const auto aim = static_cast<Aim>(trial % 3);
      const auto killed = kill_at_random(random, aim, timeline, "install", install_args(paced_release), e,
                                         last_piece, watched(plugins_root));
      if (!killed.killed_running) ++tally.ended_first;
      for (const auto& bundle : bundles(plugins_root)) {
        const auto state = state_of(bundle, old_tree, new_tree);
        ++tally.seen[bundle.extension().string() + " " + state];
        EXPECT_TRUE(state == "old" || state == "new" || state == "absent") << bundle << ": " << state;
      }
      run_ok("install", install_args(new_release), e);
      expect_clean(plugins_root, "new");
      if (HasFailure()) break;
    }
    std::cout << "install kills: " << tally.text() << "\n";
  }
};

TEST_F(PluginKills, InstallOverAnOlderVersionKilledAtRandomMoments) {
  install_kills(dir.path() / "plugins", 15);
}

TEST_F(PluginKills, InstallOntoAnotherVolumeKilledAtRandomMoments) {
  OtherVolume other(tmp);
  if (!other.ok()) GTEST_SKIP() << "no second volume (/dev/shm) here";
  make_releases(false);
  install_kills(other.path(), 15);
}

TEST_F(PluginKills, UninstallKilledAtRandomMoments) {
  auto random = seeded_random();
  const auto root = dir.path() / "plugins";
  const auto e = env(root);
  const Json args = {{"product", kProduct}};
  const auto timeline = time_runs([&] { run_ok("install", install_args(new_release), e); }, "uninstall", args,
                                  e, "", watched(root));
  ASSERT_FALSE(HasFailure());

  Tally tally;
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    run_ok("install", install_args(new_release), e);
    const auto aim = trial % 2 == 0 ? Aim::anytime : Aim::after_first_change;
    const auto killed = kill_at_random(random, aim, timeline, "uninstall", args, e, "", watched(root));
    if (!killed.killed_running) ++tally.ended_first;
    for (const auto& bundle : bundles(root)) {
      const auto state = state_of(bundle, old_tree, new_tree);
      ++tally.seen[bundle.extension().string() + " " + state];
      EXPECT_TRUE(state == "new" || state == "absent") << bundle << ": " << state;
    }
    run_ok("uninstall", args, e);
    expect_clean(root, "absent");
    if (HasFailure()) break;
  }
  std::cout << "uninstall kills: " << tally.text() << "\n";
}

// ---- the manager's own update ----

using selfupdate::kAppName;
using selfupdate::kExecutable;

const std::string kOldApp = "0.4.10";
const std::string kNewApp = "0.5.0";
const std::string kBusy = "another update of the manager is running";

// The app's entries with a folder of small files besides, so that copying it takes a moment.
std::vector<ZipEntry> app_image(const std::string& version) {
  auto entries = selfupdate::app_entries(kAppName, version);
  entries.push_back(folder_entry(std::string(kAppName) + "/Contents/Resources/parts/"));
  for (int i = 0; i < 60; ++i) {
    const auto n = std::to_string(i);
    entries.push_back(file_entry(std::string(kAppName) + "/Contents/Resources/parts/part-" + n + ".txt",
                                 version + " part " + n + " " + std::string(64, 'p')));
  }
  return entries;
}

class AppKills : public ::testing::Test {
 protected:
  MakerServer server;
  TempDir dir;
  fs::path apps = dir.path() / "Applications";
  fs::path bundle = apps / kAppName;
  fs::path tmp = dir.path() / "tmp";
  Tree old_tree = tree_of(app_image(kOldApp), kAppName);
  Tree new_tree = tree_of(app_image(kNewApp), kAppName);
  Json offered;
  Json paced;

  void SetUp() override {
    fs::create_directories(tmp);
    reset_bundle();
    const auto bytes = zip_bytes_or_throw(app_image(kNewApp));
    const auto file = server.control("POST", "/test/file",
                                     {{"name", "update.dmg"}, {"data_base64", selfupdate::base64(bytes)}});
    const std::string sha = file["sha256"];
    offered = {{"version", kNewApp},
               {"platform", "macos"},
               {"url", file["url"]},
               {"sha256", sha},
               {"size", file["size"]},
               {"notes", "notes"},
               {"created", 1700000000},
               {"signature", selfupdate::sign_with_test_key("vessik-app-1:" + kNewApp + ":macos:" + sha)}};
    paced = offered;
  }

  void reset_bundle() {
    fs::remove_all(bundle);
    write_entries(apps, app_image(kOldApp));
  }

  // Offers the release with its download paced to about `pieces` pieces, `pause_ms` apart.
  void offer(int pieces, int pause_ms) {
    paced = offered;
    if (pieces > 0) {
      paced["url"] = offered["url"].get<std::string>() +
                     "?chunk=" + std::to_string(offered["size"].get<std::uint64_t>() / pieces + 1) +
                     "&pause_ms=" + std::to_string(pause_ms);
    }
    server.control("POST", "/test/app", {{"releases", Json::array({paced})}});
  }

  EnvMap env() const {
    return {{"HOME", dir.path().string()},
            {"ZQM_SERVER", server.url()},
            {"ZQM_APP_BUNDLE", bundle.string()},
            {"ZQM_UPDATE_KEY", selfupdate::test_public_key()},
            {"TMPDIR", tmp.string()}};
  }

  // The bundle is one of the two versions, whole, and its executable runs.
  std::string check_bundle() {
    const auto state = state_of(bundle, old_tree, new_tree);
    EXPECT_TRUE(state == "old" || state == "new") << state;
    if (state != "old" && state != "new") return state;
    const auto version = plugins::bundle_version(bundle);
    EXPECT_EQ(version, state == "old" ? kOldApp : kNewApp);
    const auto executable = platform::bundle_executable(bundle);
    EXPECT_TRUE(executable.has_value());
    if (executable) {
      EXPECT_EQ(core::run_capture(executable->string(), {}).output, version.value_or("") + "\n");
    }
    return state;
  }

  static bool updated(const InvokeResult& r) { return r.status == 0 && r.out.is_null(); }

  // A whole update; unlike invoke(), this does not wait for the relaunched app, which
  // keeps the run's output open for a second.
  InvokeResult update() const { return InvokeChild("self_update", Json::object(), env()).wait().result; }

  // Nothing beside the bundle, no work folder.
  void expect_clean() {
    EXPECT_EQ(others_in(apps, {kAppName}), std::vector<std::string>{});
    EXPECT_EQ(work_folders(tmp), std::vector<std::string>{});
  }
};

TEST_F(AppKills, SelfUpdateKilledAtRandomMoments) {
  auto random = seeded_random();
  const auto e = env();
  const std::string last_piece = "\"done\":" + offered["size"].dump() + ",";
  offer(25, 8);
  const auto timeline =
      time_runs([&] { reset_bundle(); }, "self_update", Json::object(), e, last_piece, {apps});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(check_bundle(), "new");
  std::cout << "self-update: download " << timeline.downloaded.count() << " us, first change "
            << timeline.changed.count() << " us, end " << timeline.ended.count() << " us\n";

  Tally tally;
  for (int trial = 0; trial < 18; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    reset_bundle();
    offer(25, 8);
    const auto aim = static_cast<Aim>(trial % 3);
    const auto killed =
        kill_at_random(random, aim, timeline, "self_update", Json::object(), e, last_piece, {apps});
    if (!killed.killed_running) ++tally.ended_first;
    ++tally.seen[check_bundle()];

    offer(0, 0);
    const auto next = update();
    EXPECT_TRUE(updated(next) || next.error() == "this is the newest version") << next.out.dump() << next.err;
    EXPECT_EQ(check_bundle(), "new");
    expect_clean();
    if (HasFailure()) break;
  }
  std::cout << "self-update kills: " << tally.text() << "\n";
}

// A run stopped between the two renames of a swap (where the file system cannot exchange
// two paths) leaves the app only under its old copy's name, and perhaps a part of the new
// copy: the next update starts by putting the app back.
TEST_F(AppKills, AppLeftUnderTheOldCopysNameIsPutBackFirst) {
  const auto old_copy = apps / ("." + std::string(kAppName) + ".old");
  const auto new_copy = apps / ("." + std::string(kAppName) + ".new");
  fs::rename(bundle, old_copy);
  selfupdate::write_file(new_copy / "Contents/partial", "half a copy");

  // An update that fails after the lock still finds the app in its place.
  const Json good = offered;
  offered["url"] = good["url"].get<std::string>() + "?status=404";
  offer(0, 0);
  const auto failed = update();
  EXPECT_TRUE(failed.error().starts_with("download failed (")) << failed.out.dump() << failed.err;
  EXPECT_EQ(check_bundle(), "old");
  EXPECT_FALSE(fs::exists(old_copy));

  fs::rename(bundle, old_copy);
  offered = good;
  offer(0, 0);
  const auto r = update();
  EXPECT_TRUE(updated(r)) << r.out.dump() << r.err;
  EXPECT_EQ(check_bundle(), "new");
  expect_clean();
}

// Several updates started at once: the first to reach the bundle updates it, every other
// one stops at once, and the bundle's one download is the only one made.
TEST_F(AppKills, ConcurrentSelfUpdatesLetOneThrough) {
  for (const int count : {2, 5}) {
    SCOPED_TRACE(std::to_string(count) + " at once");
    reset_bundle();
    server.control("POST", "/test/reset");
    // Two seconds of download: long enough for every other run to reach the lock meanwhile.
    offer(40, 50);
    std::vector<std::unique_ptr<InvokeChild>> children;
    for (int i = 0; i < count; ++i)
      children.push_back(std::make_unique<InvokeChild>("self_update", Json::object(), env()));
    int winners = 0;
    for (auto& child : children) {
      const auto ended = child->wait(std::chrono::seconds(120));
      ASSERT_FALSE(ended.timed_out);
      if (updated(ended.result)) {
        ++winners;
      } else {
        EXPECT_EQ(ended.result.error(), kBusy) << ended.result.out.dump() << ended.result.err;
      }
    }
    EXPECT_EQ(winners, 1);
    const std::string url = paced["url"];
    EXPECT_EQ(server.request_count(url.substr(server.url().size(), url.find('?') - server.url().size())), 1);
    EXPECT_EQ(check_bundle(), "new");
    expect_clean();
  }
}

// ---- faults injected below the program ----
//
// A run of a command under `strace --inject`: one system call of the run fails with EIO,
// the k-th call of its kind, for every k in turn where a run makes few such calls and
// for a sample of them (by a seed printed first; VPM_TEST_SEED replays it) where it
// makes many. After each run: no success where something failed, the bundles and the
// files old or new and whole, never a half; then the next run without faults succeeds
// and leaves nothing behind.

constexpr const char* kStrace = "/usr/bin/strace";

// The calls by which the program changes files and folders or makes them durable.
const std::vector<std::string> kFaultCalls = {
    "openat", "write",   "fsync",     "fdatasync", "syncfs",    "rename",          "renameat2", "unlinkat",
    "mkdir",  "mkdirat", "ftruncate", "fchmod",    "utimensat", "copy_file_range", "symlinkat"};

struct Fault {
  std::string call;
  int when = 0;
  std::string text() const { return call + " #" + std::to_string(when); }
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

std::mt19937 fault_random() {
  const char* given = std::getenv("VPM_TEST_SEED");
  const auto seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::cout << "fault seed " << seed << " (VPM_TEST_SEED=" << seed << " replays it)\n";
  return std::mt19937(seed);
}

bool strace_can_trace() {
  if (access(kStrace, X_OK) != 0) return false;
  return core::run_capture(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}).exit_code == 0;
}

// How many of each call one whole run makes (strace's count, all threads together).
std::map<std::string, int> calls_made(const std::string& command, const Json& args, const EnvMap& env,
                                      const fs::path& scratch) {
  const auto log = scratch / "calls.txt";
  const auto run = invoke_under({kStrace, "-f", "-qq", "-c", "-U", "name,calls", "-e",
                                 "trace=" + joined(kFaultCalls), "-o", log.string()},
                                command, args, env);
  EXPECT_EQ(run.status, 0) << command << ": " << run.out.dump() << run.err;
  std::map<std::string, int> counts;
  std::ifstream in(log);
  std::string name;
  std::string calls;
  while (in >> name >> calls) {
    if (std::find(kFaultCalls.begin(), kFaultCalls.end(), name) != kFaultCalls.end())
      counts[name] = std::atoi(calls.c_str());
  }
  fs::remove(log);
  return counts;
}

// Every call in turn where a run makes at most `every` of its kind; otherwise `every`
// of them picked at random, the first and the last among them.
std::vector<Fault> faults_for(const std::map<std::string, int>& counts, std::mt19937& random, int every) {
  std::vector<Fault> faults;
  for (const auto& [call, count] : counts) {
    std::set<int> picked;
    if (count <= every) {
      for (int k = 1; k <= count; ++k) picked.insert(k);
    } else {
      picked = {1, count};
      while (static_cast<int>(picked.size()) < every)
        picked.insert(std::uniform_int_distribution<int>(1, count)(random));
    }
    for (const int k : picked) faults.push_back({call, k});
  }
  return faults;
}

InvokeResult run_with_fault(const Fault& fault, const std::string& command, const Json& args,
                            const EnvMap& env) {
  return invoke_under({kStrace, "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + fault.call,
                       "-e", "inject=" + fault.call + ":error=EIO:when=" + std::to_string(fault.when)},
                      command, args, env);
}

// Runs the command once for each fault, after `reset`; `judge` checks what the faulted
// run left and `next` runs the command again without faults and checks it is clean.
struct Campaign {
  std::string command;
  std::function<Json()> args;  // asked after each reset
  EnvMap env;
  std::function<bool(const InvokeResult&)> succeeded = [](const InvokeResult& r) { return r.ok(); };
  std::function<void()> reset;
  std::function<void(const InvokeResult&)> judge;
  std::function<void()> next;
  int every = 12;

  void run(const fs::path& scratch) const {
    auto random = fault_random();
    reset();
    const auto counts = calls_made(command, args(), env, scratch);
    int failed = 0;
    const auto faults = faults_for(counts, random, every);
    for (const auto& fault : faults) {
      SCOPED_TRACE(command + " with " + fault.text() + " failing");
      reset();
      const auto faulted = run_with_fault(fault, command, args(), env);
      if (!succeeded(faulted)) ++failed;
      judge(faulted);
      next();
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << command << ": " << faults.size() << " faults injected, " << failed << " runs failed\n";
  }
};

#define SKIP_UNLESS_INJECTING()                                                                \
  do {                                                                                         \
    if (kSanitized) GTEST_SKIP() << "the fault campaign runs in the build without sanitizers"; \
    if (!strace_can_trace()) GTEST_SKIP() << "strace cannot trace here";                       \
  } while (false)

using PluginFaults = PluginKills;

TEST_F(PluginFaults, InstallOverAnOlderVersionUnderInjectedFaults) {
  SKIP_UNLESS_INJECTING();
  const auto root = dir.path() / "plugins";
  const auto e = env(root);
  Campaign{
      .command = "install",
      .args = [&] { return install_args(new_release); },
      .env = e,
      .reset = [&] { run_ok("install", install_args(old_release), e); },
      .judge =
          [&](const InvokeResult& r) {
            for (const auto& bundle : bundles(root)) {
              const auto state = state_of(bundle, old_tree, new_tree);
              if (r.ok()) {
                EXPECT_EQ(state, "new") << bundle << " after a success";
              } else {
                EXPECT_TRUE(state == "old" || state == "new")
                    << bundle << ": " << state << " after " << r.error();
              }
            }
          },
      .next =
          [&] {
            run_ok("install", install_args(new_release), e);
            expect_clean(root, "new");
          },
  }
      .run(dir.path());
}

TEST_F(PluginFaults, UninstallUnderInjectedFaults) {
  SKIP_UNLESS_INJECTING();
  const auto root = dir.path() / "plugins";
  const auto e = env(root);
  const Json args = {{"product", kProduct}};
  Campaign{
      .command = "uninstall",
      .args = [&] { return args; },
      .env = e,
      .reset = [&] { run_ok("install", install_args(new_release), e); },
      .judge =
          [&](const InvokeResult& r) {
            for (const auto& bundle : bundles(root)) {
              const auto state = state_of(bundle, old_tree, new_tree);
              if (r.ok()) {
                EXPECT_EQ(state, "absent") << bundle << " after a success";
              } else {
                EXPECT_TRUE(state == "new" || state == "absent")
                    << bundle << ": " << state << " after " << r.error();
              }
            }
          },
      .next =
          [&] {
            run_ok("uninstall", args, e);
            expect_clean(root, "absent");
          },
  }
      .run(dir.path());
}

TEST_F(PluginFaults, DeletingPresetsUnderInjectedFaults) {
  SKIP_UNLESS_INJECTING();
  const auto root = dir.path() / "plugins";
  const auto e = env(root);
  const auto home = dir.path() / "home";
  const Json args = {{"product", kProduct}, {"name", kProduct}};
  const std::vector<fs::path> presets = {home / "Library/Audio/Presets/Vessik" / kProduct / "Warm.preset",
                                         home / "Library/Application Support/Vessik" / (kProduct + ".prefs")};
  const auto trash = home / ".local/share/Trash";
  const auto place = [&] {
    for (const auto& file : presets) selfupdate::write_file(file, "preset of " + file.filename().string());
  };
  // What the Trash holds: each item with its description, nothing half.
  const auto trash_whole = [&] {
    std::set<std::string> items;
    std::set<std::string> infos;
    if (fs::exists(trash / "files"))
      for (const auto& entry : fs::directory_iterator(trash / "files")) items.insert(entry.path().filename());
    if (fs::exists(trash / "info"))
      for (const auto& entry : fs::directory_iterator(trash / "info")) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".trashinfo") && fs::file_size(entry.path()) > 0)
          infos.insert(name.substr(0, name.size() - 10));
      }
    EXPECT_EQ(items, infos) << "items and their descriptions in the Trash";
  };
  place();
  const auto listed = invoke("prefs_files", args, e);
  ASSERT_TRUE(listed.ok()) << listed.out.dump() << listed.err;
  ASSERT_EQ(listed.result().size(), 2u) << listed.result().dump();
  Campaign{
      .command = "delete_prefs",
      .args = [&] { return args; },
      .env = e,
      .reset = [&] { place(); },
      .judge =
          [&](const InvokeResult& r) {
            for (const auto& file : presets) {
              if (r.ok()) {
                EXPECT_FALSE(fs::exists(file)) << file << " after a success";
              }
              if (fs::exists(file)) {
                EXPECT_EQ(selfupdate::read_text(file), "preset of " + file.filename().string()) << file;
              }
            }
          },
      .next =
          [&] {
            run_ok("delete_prefs", args, e);
            for (const auto& file : presets) EXPECT_FALSE(fs::exists(file)) << file;
            trash_whole();
          },
      .every = 8,
  }
      .run(dir.path());
}

TEST_F(PluginFaults, TheSessionWriteUnderInjectedFaults) {
  SKIP_UNLESS_INJECTING();
  const auto e = env(dir.path() / "plugins");
  const fs::path session = dir.path() / "session.json";
  const std::string old_session =
      R"({"server":")" + releases.server().url() + R"(","email":"old@example.com","token":"old-token"})";
  int trial = 0;
  std::string email;
  Json args;
  // Each sign-in with an address and code of its own (the server limits codes per address).
  const auto fresh = [&] {
    email = "fault" + std::to_string(++trial) + "@example.com";
    const auto sent = invoke("send_code", {{"email", email}}, e);
    ASSERT_TRUE(sent.ok()) << sent.out.dump() << sent.err;
    args = {{"email", email}, {"code", releases.server().code_for(email)}};
  };
  const auto session_of = [&] { return selfupdate::read_text(session); };
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir.path())) beside.insert(entry.path().filename());
  beside.insert("session.json");
  Campaign{
      .command = "sign_in",
      .args = [&] { return args; },
      .env = e,
      .reset =
          [&] {
            selfupdate::write_file(session, old_session);
            fresh();
          },
      .judge =
          [&](const InvokeResult& r) {
            const auto text = session_of();
            if (text == old_session) {
              EXPECT_FALSE(r.ok()) << "a success that kept the old session";
              return;
            }
            const auto parsed = core::parse_json(text);
            ASSERT_TRUE(parsed) << "the session file holds: " << text;
            EXPECT_EQ(core::text_member(*parsed, "email"), email);
            EXPECT_FALSE(core::text_member(*parsed, "token").empty());
          },
      .next =
          [&] {
            fresh();
            run_ok("sign_in", args, e);
            const auto parsed = core::parse_json(session_of());
            ASSERT_TRUE(parsed);
            EXPECT_EQ(core::text_member(*parsed, "email"), email);
            EXPECT_EQ(others_in(dir.path(), beside), std::vector<std::string>{});
          },
      .every = 8,
  }
      .run(dir.path() / "tmp");
}

// The calls of one run that write, flush and rename, in their order, each as strace
// writes it with the paths of its descriptors ("fsync(3</a/b>) = 0").
std::vector<std::string> durable_calls(const std::string& command, const Json& args, const EnvMap& env,
                                       const fs::path& scratch) {
  const auto log = scratch / "durable.txt";
  const auto run =
      invoke_under({kStrace, "-f", "-qq", "-y", "-s", "0", "-e",
                    "trace=write,fsync,fdatasync,syncfs,rename,renameat,renameat2", "-o", log.string()},
                   command, args, env);
  EXPECT_EQ(run.status, 0) << command << ": " << run.out.dump() << run.err;
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "<pid> <call>(...) = <result>"; the pid goes, and a call cut in two by another
    // thread's is left out (the calls looked for are whole).
    const auto call = line.find_first_not_of("0123456789 ");
    if (call == std::string::npos) continue;
    line.erase(0, call);
    if (line.find("unfinished") == std::string::npos && line.find("resumed") == std::string::npos)
      calls.push_back(line);
  }
  fs::remove(log);
  return calls;
}

// The index of the first call at or after `from` that starts with `call(` and holds
// every one of `parts`; -1 when there is none.
long find_call(const std::vector<std::string>& calls, const std::string& call,
               const std::vector<std::string>& parts, long from = 0) {
  for (auto i = static_cast<std::size_t>(std::max(from, 0L)); i < calls.size(); ++i) {
    if (!calls[i].starts_with(call + "(")) continue;
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& part) { return calls[i].find(part) != std::string::npos; }))
      return static_cast<long>(i);
  }
  return -1;
}

TEST_F(PluginFaults, FilesAreFlushedBeforeTheirNamesAndTheFolderAfter) {
  SKIP_UNLESS_INJECTING();
  const auto root = dir.path() / "plugins";
  const auto e = env(root);

  // The session: written to a temporary file, flushed, renamed over the session, and
  // then its folder flushed.
  const auto session = (dir.path() / "session.json").string();
  const std::string email = "flush@example.com";
  ASSERT_TRUE(invoke("send_code", {{"email", email}}, e).ok());
  const auto signing =
      durable_calls("sign_in", {{"email", email}, {"code", releases.server().code_for(email)}}, e, tmp);
  const std::string temporary = "/.session.json.";
  const long written = find_call(signing, "write", {temporary});
  const long flushed = find_call(signing, "fsync", {temporary}, written);
  const long renamed = find_call(signing, "rename", {temporary, "\"" + session + "\""}, flushed);
  const long folder = find_call(signing, "fsync", {"<" + dir.path().string() + ">"}, renamed);
  EXPECT_TRUE(written >= 0 && flushed > written && renamed > flushed && folder > renamed)
      << "write " << written << ", flush " << flushed << ", rename " << renamed << ", folder " << folder;

  // A bundle over an older one: every file and folder of the new copy flushed under its
  // hidden name, the two exchanged in one step, then the plug-in folder flushed.
  run_ok("install", install_args(old_release), e);
  const auto installing = durable_calls("install", install_args(new_release), e, tmp);
  const auto vst3 = (root / "VST3").string();
  const std::string partial = "/." + kProduct + ".vst3.";
  const long exchanged = find_call(installing, "renameat2",
                                   {partial, "\"" + vst3 + "/" + kProduct + ".vst3\"", "RENAME_EXCHANGE"});
  ASSERT_GE(exchanged, 0) << "no exchange of the bundle";
  for (const std::string& inside :
       std::vector<std::string>{"/Contents/Info.plist>", "/Contents/MacOS/" + kProduct + ">",
                                "/Contents/Resources/parts/part-39.txt>", "/Contents>", ".partial>"}) {
    const long at = find_call(installing, "fsync", {partial, inside});
    EXPECT_TRUE(at >= 0 && at < exchanged)
        << inside << " flushed at " << at << ", exchanged at " << exchanged;
  }
  const long plugin_folder = find_call(installing, "fsync", {"<" + vst3 + ">"}, exchanged);
  EXPECT_GT(plugin_folder, exchanged) << "the plug-in folder is flushed after the exchange";
}

TEST_F(AppKills, SelfUpdateUnderInjectedFaults) {
  SKIP_UNLESS_INJECTING();
  Campaign{
      .command = "self_update",
      .args = [] { return Json::object(); },
      .env = env(),
      .succeeded = updated,
      .reset =
          [&] {
            reset_bundle();
            offer(0, 0);
          },
      .judge =
          [&](const InvokeResult& r) {
            const auto state = check_bundle();
            if (updated(r)) {
              EXPECT_EQ(state, "new") << "after a success";
            }
          },
      .next =
          [&] {
            const auto next = update();
            EXPECT_TRUE(updated(next) || next.error() == "this is the newest version")
                << next.out.dump() << next.err;
            EXPECT_EQ(check_bundle(), "new");
            expect_clean();
          },
      .every = 8,
  }
      .run(dir.path() / "tmp");
}

}  // namespace
}  // namespace vpm::test
