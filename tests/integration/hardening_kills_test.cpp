// Runs killed with SIGKILL at random moments: an install over an older version (plug-in
// folders on the work folder's volume, and on another one so that the bundles are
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

}  // namespace
}  // namespace vpm::test
