// The self-update commands against the local maker's server, in process (with a
// platform that records what it is asked) and through the invoke harness.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/limits.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "manager/site/browser.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/fifo_signal.hpp"
#include "support/invoke.hpp"
#include "support/maker_server.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::test::selfupdate {
namespace {

// The events the commands send. (Kept here rather than shared: a second class of the
// same name elsewhere in the test program would break the one-definition rule.)
class EventLog : public commands::EventSink {
 public:
  // The lock is needed because a command can send events from another thread while the test reads
  // the list, as the cancel test does.
  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
  }
  // Gives a copy made under the lock, so a test can walk through it while a running command still
  // adds events.
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// The Linux platform, with the relaunch and the browser recorded instead of done, and
// ways to make the app copy fail.
class RecordingPlatform : public platform::LinuxPlatform {
 public:
  // Real leaves the work to LinuxPlatform. PartialThenFail writes one file at the destination and
  // reports failure, like a copy that broke off. RealThenLock finishes the copy and then makes it
  // immutable, so that the copy succeeds and the rename after it fails.
  enum class Copy { Real, PartialThenFail, RealThenLock };

  // The address is recorded even when browser_ok is false, since the flag sets only what the
  // command is told.
  bool open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return browser_ok;
  }
  bool copy_app(const fs::path& app, const fs::path& destination) override {
    if (copy == Copy::PartialThenFail) {
      write_file(destination / "Contents" / "partial", "half a copy");
      return false;
    }
    const bool copied = LinuxPlatform::copy_app(app, destination);
    // Only a finished copy is locked. The Immutable object lives on in the platform after this
    // call, so the flag still holds when the command tries to move the copy into place.
    if (copied && copy == Copy::RealThenLock) locked.emplace(destination);
    return copied;
  }
  // Nothing is started here: the script inside the test bundle runs only in the test that goes
  // through a separate process.
  bool relaunch(const fs::path& bundle) override {
    std::lock_guard lock(mutex);
    relaunched.push_back(bundle);
    return relaunch_ok;
  }

  // Guards the two lists below. The settings after them are plain members, so set them before a
  // command starts and not while one runs.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<fs::path> relaunched;
  bool browser_ok = true;
  bool relaunch_ok = true;
  Copy copy = Copy::Real;
  std::optional<Immutable> locked;
};

// Each test gets its own server, a temporary Applications folder with version 0.4.10 installed,
// and a work folder of its own. The usual course is to offer a release, run a command, and then
// compare the bundle, the leftovers and what the platform recorded.
class SelfUpdate : public testing::Test {
 protected:
  // TMPDIR points into the temporary folder so that leftovers() can see work folders the update
  // forgot. The quit callback stores the code instead of ending the process, which would take the
  // whole test program with it.
  SelfUpdate()
      : apps_(temp_.path() / "Applications"),
        bundle_(apps_ / kAppName),
        work_root_(temp_.path() / "tmp"),
        app_({.env = {{"ZQM_SERVER", server_.url()},
                      {"ZQM_APP_BUNDLE", bundle_.string()},
                      {"ZQM_UPDATE_KEY", test_public_key()},
                      {"TMPDIR", work_root_.string()},
                      {"HOME", temp_.path().string()}},
              .platform = &platform_,
              .sink = &sink_,
              .quit = [this](int code) { quit_codes_.push_back(code); }}) {
    fs::create_directories(work_root_);
    // The installed version has a two-digit last part on purpose for the comparisons: as text
    // "0.4.9" sorts after "0.4.10", as a version it is older.
    make_bundle(bundle_, "0.4.10");
    // Keeps tests that run into retries short. The limits are one object for the whole process, so
    // the destructor has to put them back.
    core::limits().retry_pause = std::chrono::milliseconds(5);
  }
  // Assigns fresh defaults, so that the short retry pause does not reach later tests in the same
  // program.
  ~SelfUpdate() override { core::limits() = core::Limits{}; }

  commands::Outcome run(const std::string& command) { return app_.call(command); }

  // Serves the bytes at /files/<name>; gives {url, sha256, size}.
  Json publish(const std::string& name, const std::string& bytes) {
    return server_.control("POST", "/test/file", {{"name", name}, {"data_base64", base64(bytes)}});
  }

  void set_releases(const Json& releases) { server_.control("POST", "/test/app", {{"releases", releases}}); }

  // The defaults give an unsigned record with an empty digest, which is enough for app_update and
  // download_app. A test of self_update must fill in the digest, the size and the signature. The
  // Linux platform used here accepts releases marked "macos".
  static Json release(const std::string& version, const std::string& url, const std::string& sha256 = "",
                      std::uint64_t size = 1, const std::string& platform = "macos") {
    return {{"version", version},    {"platform", platform}, {"url", url},
            {"sha256", sha256},      {"size", size},         {"notes", "notes"},
            {"created", 1700000000}, {"signature", ""}};
  }

  // Publishes an image and offers it as the one manager release, signed with the test key.
  Json offer(const std::string& version, const std::vector<ZipEntry>& image) {
    // The counter gives each image its own address, so request counts of different offers do not
    // mix. The first offer of a test is update-1.dmg.
    const auto file = publish("update-" + std::to_string(++images_) + ".dmg", zip_bytes_or_throw(image));
    auto r = release(version, file["url"], file["sha256"], file["size"]);
    // The signed text is made of a fixed prefix, the version, the platform and the digest, for
    // example "vessik-app-1:0.5.0:macos:" followed by the sha256. Address and size are not part of
    // it, so a test may change the url of an offered release and keep its signature valid.
    r["signature"] =
        sign_with_test_key("vessik-app-1:" + version + ":macos:" + file["sha256"].get<std::string>());
    set_releases(Json::array({r}));
    return r;
  }

  // Returns the whole text of Info.plist, not the bare version. Compare it with
  // info_plist("0.5.0") and the like.
  std::string bundle_version() const { return read_text(bundle_ / "Contents/Info.plist"); }

  // Everything next to the bundle besides the bundle itself, and the work folders.
  std::vector<std::string> leftovers() const {
    // In the work root only names with the manager's prefix count, so other temporary files do not
    // disturb the result. The order is that of the directory, which is why the tests compare with
    // no more than one expected name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps_)) {
      if (entry.path() != bundle_) names.push_back(entry.path().filename().string());
    }
    for (const auto& entry : fs::directory_iterator(work_root_)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("vessik-plugins-manager-")) names.push_back(name);
    }
    return names;
  }

  // Cuts the server's base address off the url, since the server counts by path: what remains is,
  // for example, "/files/update-1.dmg". The url must therefore begin with server_.url().
  int downloads(const Json& offered) const {
    const std::string url = offered["url"];
    return server_.request_count(url.substr(server_.url().size()));
  }

  // The order of these members matters, because they are built from top to bottom and destroyed in
  // reverse. The paths need temp_, and app_ needs the server's address, the paths, and pointers to
  // sink_ and platform_, so it comes after them. At the end app_ goes before the objects it points
  // to, and platform_, which may hold a lock on a file, goes before temp_.
  MakerServer server_;
  TempDir temp_;
  fs::path apps_;
  fs::path bundle_;
  fs::path work_root_;
  EventLog sink_;
  RecordingPlatform platform_;
  std::vector<int> quit_codes_;
  TestApp app_;
  int images_ = 0;
};

// The text for success lets a test compare directly: an unexpected success shows up as a readable
// mismatch, and the error of a successful outcome is never touched.
std::string error_of(const commands::Outcome& outcome) {
  return outcome ? "(no error)" : outcome.error().text;
}

// One text covers a missing, a malformed and a wrong signature alike, so the tests that use it
// cannot tell these apart by the message.
const std::string kNotSigned = "the update is not signed by Vessik: not installed";

TEST_F(SelfUpdate, AppUpdatePicksTheNewestReleaseOfThisPlatform) {
  const std::string u = "https://example.invalid/";
  // Without a digest the record is invalid. Its version, 0.9.0, is above those of the valid
  // records beside it, so it would win if it were not skipped.
  auto no_sha = release("0.9.0", u + "bad");
  no_sha.erase("sha256");
  struct Case {
    const char* name;
    Json answer;
    Json expected;  // the release found, or null
  };
  // In the first case 0.4.9 is older, 0.5.0 is for Windows and 0.4.10 equals the installed
  // version, so nothing is left: a release must be strictly newer. Later cases fix that the first
  // of two equal versions stays, that "MacOS" does not match "macos", and that a number or a
  // string among the releases is passed over instead of failing the answer.
  const Case cases[] = {
      {"nothing newer",
       {{"releases",
         {release("0.4.9", u + "a"), release("0.5.0", u + "w", "", 1, "windows"),
          release("0.4.10", u + "b")}}},
       nullptr},
      {"newest in order",
       {{"releases", {release("0.4.11", u + "a"), release("0.4.12", u + "b")}}},
       release("0.4.12", u + "b")},
      {"newest in reverse order",
       {{"releases", {release("0.4.12", u + "b"), release("0.4.11", u + "a")}}},
       release("0.4.12", u + "b")},
      {"equal versions keep the first",
       {{"releases", {release("0.5.0", u + "first"), release("0.5.0", u + "second")}}},
       release("0.5.0", u + "first")},
      {"an invalid record is skipped", {{"releases", {no_sha, release("0.4.9", u + "a")}}}, nullptr},
      {"the valid one after an invalid one",
       {{"releases", {no_sha, release("0.4.11", u + "c")}}},
       release("0.4.11", u + "c")},
      {"other platforms and odd elements",
       {{"releases", {42, "0.6.0", release("0.6.0", u + "m", "", 1, "MacOS"), release("0.4.11", u + "d")}}},
       release("0.4.11", u + "d")},
      {"no releases member", {{"items", Json::array()}}, nullptr},
      {"releases is no array", {{"releases", {{"version", "0.9.0"}}}}, nullptr},
      {"answer is no object", Json::array({release("0.9.0", u + "x")}), nullptr},
  };
  for (const auto& c : cases) {
    // Posts the answer as it stands, not through set_releases(), because some cases have no
    // "releases" member or are no object at all.
    server_.control("POST", "/test/app", c.answer);
    const auto found = run("app_update");
    // Stops the test here on an error, since the next check reads the value.
    ASSERT_TRUE(found.has_value()) << c.name << ": " << error_of(found);
    EXPECT_EQ(*found, c.expected) << c.name;
    // With nothing to offer, app_update answers null, which is a success, while download_app turns
    // the same finding into an error.
    if (c.expected.is_null()) {
      EXPECT_EQ(error_of(run("download_app")), "this is the newest version") << c.name;
    }
  }
  EXPECT_TRUE(platform_.opened.empty());
}

TEST_F(SelfUpdate, ServerErrorsPassThrough) {
  // Each command asks /v1/app first. One 503 is queued for every attempt: with fewer, the last try
  // would get the normal answer, and with more, the rest would spill over into the next command.
  for (const char* command : {"app_update", "download_app", "self_update"}) {
    // Every try meets the gateway's 503; the text is the last try's.
    for (int i = 0; i < core::limits().attempts; ++i)
      server_.next_answer("/v1/app", 503, R"({"detail": {"message": "closed for maintenance"}})");
    EXPECT_EQ(error_of(run(command)), "closed for maintenance") << command;
  }
}

TEST_F(SelfUpdate, DownloadAppOpensOnlyHttpsOrTheLocalTestServer) {
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://downloads.example.invalid/Vessik.dmg", true},
      {"http://127.0.0.1:8080/files/Vessik.dmg", true},
      {"http://localhost:8080/files/Vessik.dmg", false},
      {"http://127.0.0.1/files/Vessik.dmg", false},
      {"http://downloads.example.invalid/Vessik.dmg", false},
      {"HTTPS://downloads.example.invalid/Vessik.dmg", false},
      {"file:///tmp/Vessik.dmg", false},
  };
  for (const auto& c : cases) {
    // The list grows over the whole test, so it is emptied to hold only the address of this case.
    platform_.opened.clear();
    set_releases(Json::array({release("0.5.0", c.url)}));
    const auto outcome = run("download_app");
    if (c.opened) {
      EXPECT_EQ(outcome, commands::Outcome(Json(nullptr))) << c.url;
      EXPECT_EQ(platform_.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(error_of(outcome), "the server sent a strange download address") << c.url;
      EXPECT_TRUE(platform_.opened.empty()) << c.url;
    }
  }
  // The release itself is fine here, only the browser fails. The error then carries the address
  // after the fixed text.
  platform_.browser_ok = false;
  const std::string url = "https://downloads.example.invalid/Vessik.dmg";
  set_releases(Json::array({release("0.5.0", url)}));
  EXPECT_EQ(error_of(run("download_app")), site::kOpenerFailure + url);
}

TEST_F(SelfUpdate, CanSelfUpdateAnswersWhetherTheBundleMayBeReplaced) {
  EXPECT_EQ(run("can_self_update"), commands::Outcome(Json(true)));
  // The variable is looked up when the command runs, so this change takes effect although app_ was
  // built earlier. It names a path in the Applications folder where no bundle was made.
  ScopedEnv other("ZQM_APP_BUNDLE", (apps_ / "Vessik Plugins Manager").c_str());
  EXPECT_EQ(run("can_self_update"), commands::Outcome(Json(false)));
  // Asking must leave no trace beside the bundle, whichever answer was given.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SelfUpdate, ReplacesTheBundleAndRelaunchesIt) {
  auto image = app_entries(kAppName, "0.5.0");
  // A link and a text file beside the app: the update has to pick out the app and leave the other
  // entries in the image.
  image.push_back(symlink_entry("Applications", "/Applications"));
  image.push_back(file_entry("Read me.txt", "drag the app to Applications"));
  const auto offered = offer("0.5.0", image);

  const auto outcome = run("self_update");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS" / kExecutable), executable_script("0.5.0"));
  // The link inside the app must arrive as a link, through both the unpacking and the copy.
  EXPECT_TRUE(fs::is_symlink(bundle_ / "Contents/Resources/current"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  // The path to relaunch is the installed bundle, not the copy in the image, whose work folder is
  // already gone. The single 0 below shows that the app is asked to quit once.
  EXPECT_EQ(platform_.relaunched, std::vector<fs::path>{bundle_});
  EXPECT_EQ(quit_codes_, std::vector<int>{0});

  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.first, "app-update-progress");
  // The last event reports the full size as done, equal to the size in the release record.
  EXPECT_EQ(events.back().second, (Json{{"done", offered["size"]}, {"total", offered["size"]}}));
}

TEST_F(SelfUpdate, LeavesOnlyTheBundleWhereAnEarlierRunLeftCopiesBeside) {
  // A complete old copy and a half new one from an earlier run that was stopped after
  // its swap: both hidden siblings go with a successful update.
  make_bundle(apps_ / ("." + std::string(kAppName) + ".old"), "0.3.0");
  // copy_app refuses a destination that exists, so the update has to clear this half copy away
  // before it can write its own.
  write_file(apps_ / ("." + std::string(kAppName) + ".new") / "Contents/half", "x");
  offer("0.5.0", app_entries(kAppName, "0.5.0"));
  const auto outcome = run("self_update");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

// The server's own publishing path: a built bundle (--app-bundle) signed with the key
// it is given (--app-key), or left unsigned without one.
TEST_F(SelfUpdate, InstallsTheBuildTheServerPublishesAndSigns) {
  // The build lies outside the Applications folder, so leftovers() does not count it.
  const auto build = temp_.path() / "new-build";
  make_bundle(build / kAppName, "0.5.1");
  const auto key = (test_key_dir() / "update-test-key.TEST-ONLY.pem").string();
  {
    // The block ends this server and its ScopedEnv before the signing server takes over. The same
    // build is refused here only for want of a signature.
    MakerServer unsigned_server(MakerServer::Options{false, {"--app-bundle", build.string()}});
    ScopedEnv server("ZQM_SERVER", unsigned_server.url().c_str());
    EXPECT_EQ(error_of(run("self_update")), kNotSigned);
  }
  MakerServer signing_server(MakerServer::Options{false, {"--app-bundle", build.string(), "--app-key", key}});
  // From here the commands talk to the signing server, and the fixture's own server_ plays no
  // part.
  ScopedEnv server("ZQM_SERVER", signing_server.url().c_str());
  const auto found = run("app_update");
  ASSERT_TRUE(found.has_value()) << found.error();
  // The server was given only a folder and a key, so the version it offers comes from the build.
  EXPECT_EQ((*found)["version"], "0.5.1");
  const auto outcome = run("self_update");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(bundle_version(), info_plist("0.5.1"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

TEST_F(SelfUpdate, SignatureIsCheckedBeforeTheDownload) {
  // All cases share one published file. Only the digest, the signature and the key differ between
  // them.
  const auto image = zip_bytes_or_throw(app_entries(kAppName, "0.5.0"));
  const auto file = publish("update.dmg", image);
  const std::string sha = file["sha256"];
  std::string upper_sha = sha;
  // The cast to unsigned char is required because toupper is undefined for negative values.
  for (auto& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto good = sign_with_test_key("vessik-app-1:0.5.0:macos:" + sha);
  const std::string key = test_public_key();

  struct Case {
    const char* name;
    std::string sha256;
    std::string signature;
    std::string key;
    bool installs;
  };
  // The signature counts over the lower-case digest: a record with capitals passes if the
  // lower-case text was signed and fails if the capitals were. Blanks around a signature are
  // dropped, one inside it is not. A key of the wrong form is ignored, so the built-in key
  // decides, and it does not match what the test key signed.
  const Case cases[] = {
      {"a blank inside", sha, good.substr(0, 40) + " " + good.substr(40), key, false},
      {"signed over the capital digest", upper_sha,
       sign_with_test_key("vessik-app-1:0.5.0:macos:" + upper_sha), key, false},
      {"no signature", sha, "", key, false},
      {"signed for another version", sha, sign_with_test_key("vessik-app-1:0.5.1:macos:" + sha), key, false},
      {"a 63-digit key leaves the built-in key in charge", sha, good, key.substr(1), false},
      {"words for a key leave the built-in key in charge", sha, good, "not a key at all", false},
      {"capital digest signed over lower case, blanks around", upper_sha, "\n " + good + " \t\r\n", key,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old version back, so a case does not depend on whether the one before it installed
    // something.
    make_bundle(bundle_, "0.4.10");
    auto r = release("0.5.0", file["url"], c.sha256, file["size"]);
    r["signature"] = c.signature;
    set_releases(Json::array({r}));
    ScopedEnv key_env("ZQM_UPDATE_KEY", c.key.c_str());
    // The count runs on over all cases, so each one compares with the number before it. An
    // unchanged count shows that the refusal came before any download.
    const int downloads_before = server_.request_count("/files/update.dmg");
    const auto outcome = run("self_update");
    if (c.installs) {
      EXPECT_TRUE(outcome.has_value()) << error_of(outcome);
      EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
    } else {
      EXPECT_EQ(error_of(outcome), kNotSigned);
      EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
      EXPECT_EQ(server_.request_count("/files/update.dmg"), downloads_before);
    }
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  }
}

TEST_F(SelfUpdate, RefusalsBeforeTheDownloadChangeNothing) {
  const auto offered = offer("0.5.0", app_entries(kAppName, "0.5.0"));
  {
    ScopedEnv no_app("ZQM_APP_BUNDLE", (apps_ / "Vessik Plugins Manager").c_str());
    EXPECT_EQ(error_of(run("self_update")),
              "this copy of the app cannot replace itself: download the new version");
  }
  // The file exists, the port is right and the signature still holds, as the address is not
  // signed. Only the host name localhost is left as a reason to refuse.
  auto strange = offered;
  strange["url"] = "http://localhost:" + std::to_string(server_.port()) + "/files/update-1.dmg";
  set_releases(Json::array({strange}));
  EXPECT_EQ(error_of(run("self_update")), "the server sent a strange download address");
  // The same version as the installed one is not an update. The missing signature does not matter,
  // because this check comes first.
  set_releases(Json::array({release("0.4.10", offered["url"], offered["sha256"])}));
  EXPECT_EQ(error_of(run("self_update")), "this is the newest version");

  EXPECT_EQ(downloads(offered), 0);
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  EXPECT_TRUE(platform_.relaunched.empty());
  EXPECT_TRUE(quit_codes_.empty());
}

TEST_F(SelfUpdate, ImageFaultsLeaveTheBundleAndNoWorkFolder) {
  auto spaced = app_entries(kAppName, "0.5.0");
  // Index 2 must be the Info.plist entry of app_entries(). If the order there changes, this line
  // replaces another file and the image holds two property lists. The blank after 0.5.0 checks
  // that versions are compared exactly, without trimming.
  spaced[2] = file_entry(std::string(kAppName) + "/Contents/Info.plist", info_plist("0.5.0 "));
  // The app itself has another name here, and only a link to it bears the expected one. Such a
  // link does not count as an app.
  auto linked_only = app_entries("Payload", "0.5.0");
  linked_only.push_back(symlink_entry(kAppName, "Payload"));
  struct Case {
    const char* name;
    std::vector<ZipEntry> image;
    std::string error;
  };
  const Case cases[] = {
      {"another version", app_entries(kAppName, "0.5.1"), "the disk image holds another version"},
      {"version with a trailing blank", spaced, "the disk image holds another version"},
      {"the only app is a link", linked_only, "the disk image has no app"},
      {"no app", {file_entry("Read me.txt", "nothing here")}, "the disk image has no app"},
  };
  // offer() signs the true digest under 0.5.0, so each image passes the signature and checksum
  // tests, and its fault shows only after it is opened.
  for (const auto& c : cases) {
    offer("0.5.0", c.image);
    EXPECT_EQ(error_of(run("self_update")), c.error) << c.name;
    EXPECT_EQ(bundle_version(), info_plist("0.4.10")) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name << ": " << testing::PrintToString(leftovers());
  }

  // Not an image at all, and a digest that does not match the download.
  const auto junk = publish("junk.dmg", "this is no disk image");
  // Digest and signature fit the junk file, so the update gets as far as opening it.
  auto r = release("0.5.0", junk["url"], junk["sha256"], junk["size"]);
  r["signature"] = sign_with_test_key("vessik-app-1:0.5.0:macos:" + junk["sha256"].get<std::string>());
  set_releases(Json::array({r}));
  EXPECT_EQ(error_of(run("self_update")), "cannot open the downloaded disk image");
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());

  // A well-formed digest of 64 digits, signed correctly below: the signature passes, and the
  // mismatch appears only once the file has been downloaded.
  const std::string other_sha(64, 'a');
  r["sha256"] = other_sha;
  r["signature"] = sign_with_test_key("vessik-app-1:0.5.0:macos:" + other_sha);
  set_releases(Json::array({r}));
  EXPECT_EQ(error_of(run("self_update")), "the download is damaged (checksum): try again");
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());

  // The record is still signed for the same digest. The server now answers with an error, so the
  // command fails in the download, before the checksum is looked at.
  r["url"] = junk["url"].get<std::string>() + "?status=404";
  set_releases(Json::array({r}));
  // Only the start is compared, as the part in brackets gives the cause.
  EXPECT_TRUE(error_of(run("self_update")).starts_with("download failed (")) << error_of(run("self_update"));
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  EXPECT_TRUE(platform_.relaunched.empty());
}

TEST_F(SelfUpdate, ACancelledDownloadLeavesTheBundleAsItWas) {
  auto image = app_entries(kAppName, "0.5.0");
  // The image is zipped, and 256 KiB of one character would shrink to almost nothing. The loop
  // fills it with a fixed pseudo-random sequence, the same in every run: unsigned overflow wraps
  // by definition, the higher bits are taken because the low ones repeat quickly, and % 90 gives
  // the characters from '!' to 'z'.
  std::string filler(256 * 1024, ' ');
  std::uint32_t state = 7;
  for (auto& c : filler) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('!' + (state >> 16) % 90);
  }
  image.push_back(file_entry(std::string(kAppName) + "/Contents/Resources/filler.txt", filler));
  auto offered = offer("0.5.0", image);
  // The same signed image, paced so that the download is still running when cancelled.
  offered["url"] = offered["url"].get<std::string>() + "?chunk=4096&pause_ms=50";
  // With 90 different characters the filler cannot shrink much below 212 KB, or about 52 chunks of
  // 4096 bytes. At 50 ms each, the download lasts some two and a half seconds, time enough to
  // cancel it.
  set_releases(Json::array({offered}));

  // run() blocks until the command ends, so it needs a thread of its own, and launch::async makes
  // sure it gets one.
  auto running = std::async(std::launch::async, [&] { return run("self_update"); });
  while (sink_.events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first event has shown that the download is under way, so there is something to cancel. The
  // cancel command itself answers null, and the error goes to the update that was running.
  EXPECT_EQ(run("cancel_app_update"), commands::Outcome(Json(nullptr)));
  // get() waits for the other thread, so the checks below look at a finished update.
  EXPECT_EQ(error_of(running.get()), "cancelled");
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  EXPECT_TRUE(quit_codes_.empty());
  EXPECT_TRUE(platform_.relaunched.empty());
}

TEST_F(SelfUpdate, FailedCopyLeavesTheBundleAndTheNextAttemptStartsAfresh) {
  offer("0.5.0", app_entries(kAppName, "0.5.0"));
  platform_.copy = RecordingPlatform::Copy::PartialThenFail;
  EXPECT_EQ(error_of(run("self_update")), "cannot copy the new version next to " + bundle_.string());
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  // The broken copy stays under the hidden ".new" name, and the bundle has not been touched,
  // because the copy is made before anything is renamed.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"." + std::string(kAppName) + ".new"});

  platform_.copy = RecordingPlatform::Copy::Real;
  ASSERT_TRUE(run("self_update").has_value());
  EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
  // The file from the broken copy must not turn up in the new bundle: the second attempt starts
  // with an empty place and does not add to what was there.
  EXPECT_FALSE(fs::exists(bundle_ / "Contents" / "partial"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

TEST_F(SelfUpdate, LockedBundleIsNotReplaced) {
  offer("0.5.0", app_entries(kAppName, "0.5.0"));
  {
    // The immutable flag stops even root from renaming the bundle.
    Immutable lock(bundle_);
    if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
    // Renaming an immutable folder fails with EPERM, and the expected text is built with the same
    // helper for system errors. The lock ends with this block, before the state on disk is
    // checked.
    EXPECT_EQ(error_of(run("self_update")),
              "cannot replace " + bundle_.string() + ": " + core::os_error_text(EPERM));
  }
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  // The new copy waits beside the bundle; the next attempt replaces it.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"." + std::string(kAppName) + ".new"});
  EXPECT_TRUE(platform_.relaunched.empty());
  EXPECT_TRUE(quit_codes_.empty());
}

TEST_F(SelfUpdate, NewCopyThatCannotMoveInPutsTheOldBundleBack) {
  offer("0.5.0", app_entries(kAppName, "0.5.0"));
  // The old bundle can be moved aside, but the locked copy cannot take its place, so the update
  // has to undo its first step.
  platform_.copy = RecordingPlatform::Copy::RealThenLock;
  const auto outcome = run("self_update");
  // Checked only after the run, because the flag is set inside copy_app and not before.
  if (!platform_.locked || !platform_.locked->ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  EXPECT_EQ(error_of(outcome), "cannot replace " + bundle_.string() + ": " + core::os_error_text(EPERM));
  // The old version is back under its own name, and the list below holds no ".old" copy.
  EXPECT_EQ(bundle_version(), info_plist("0.4.10"));
  // Lets go of the lock while the temporary folder is still there to be removed.
  platform_.locked.reset();
  // The locked new copy could not be removed; nothing else is left.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"." + std::string(kAppName) + ".new"});
  EXPECT_TRUE(platform_.relaunched.empty());
}

TEST_F(SelfUpdate, RelaunchFailureIsReportedWithTheNewVersionInPlace) {
  offer("0.5.0", app_entries(kAppName, "0.5.0"));
  // The relaunch is the step after the swap. Its failure does not bring the old version back, and
  // the app is not asked to quit, so it can still show the error.
  platform_.relaunch_ok = false;
  EXPECT_EQ(error_of(run("self_update")), "cannot open " + bundle_.string());
  EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
  EXPECT_TRUE(quit_codes_.empty());
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

// The whole update in a separate process: it quits without an answer, and the new
// bundle's executable runs a moment later.
TEST_F(SelfUpdate, ThroughTheHarnessTheProcessQuitsAndTheNewCopyStarts) {
  const auto marker = temp_.path() / "started";
  // Must exist before the update runs, since the script in the new bundle signals through it.
  FifoSignal started(temp_.path() / "started.signal");
  auto image = app_entries(kAppName, "0.5.0");
  // Index 4 must be the executable's entry in app_entries(). The script writes the marker first
  // and signals after that, so the marker is complete once the wait is over.
  image[4] = file_entry(
      std::string(kAppName) + "/Contents/MacOS/" + kExecutable,
      "#!/bin/sh\necho 0.5.0 > '" + marker.string() + "'\n" + started.shell_command() + "\n", 0755);
  offer("0.5.0", image);

  // The recording platform works only inside this process. The separate one does a real relaunch,
  // which is what runs the script.
  const auto result = app_.invoke("self_update");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.is_null()) << "no answer: " << result.out.dump();
  EXPECT_FALSE(result.events.empty());
  started.wait(std::chrono::seconds(30));
  EXPECT_EQ(read_text(marker), "0.5.0\n");
  EXPECT_EQ(bundle_version(), info_plist("0.5.0"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

TEST_F(SelfUpdate, WithoutTheVariableTheBundleIsFoundThreeLevelsAboveTheExecutable) {
  // A null value takes the variable away, also for the processes started below, so they have to
  // find the bundle from their own place.
  ScopedEnv no_bundle("ZQM_APP_BUNDLE", nullptr);
  const auto in_bundle = bundle_ / "Contents" / "MacOS" / "vessik-invoke";
  // The same depth as in the bundle, but three levels up is a folder named Tools, which is no app,
  // so the answer is false.
  const auto loose = temp_.path() / "Tools" / "Contents" / "MacOS" / "vessik-invoke";
  fs::create_directories(loose.parent_path());
  // copy_file makes no folders. The bundle already has its MacOS folder, and the one for the loose
  // copy was made just above.
  for (const auto& copy : {in_bundle, loose}) fs::copy_file(VPM_INVOKE_PATH, copy);

  EXPECT_EQ(core::run_capture(in_bundle.string(), {"can_self_update"}).output, "{\"ok\":true}\n");
  EXPECT_EQ(core::run_capture(loose.string(), {"can_self_update"}).output, "{\"ok\":false}\n");
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

}  // namespace
}  // namespace vpm::test::selfupdate
