// Downloads on a network that drops: the bytes of a cut download are kept and the next
// download continues them with Range and If-Range; transient failures are tried again;
// a running install can be cancelled. Against the local maker's server, whose request
// log shows what each request asked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/limits.hpp"
#include "core/sha256.hpp"
#include "manager/transfer/download.hpp"
#include "manager/transfer/kept_download.hpp"
#include "support/maker_server.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::transfer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint64_t kFileSize = 300'000;
constexpr std::uint64_t kCut = 100'000;

// Events of in-process calls, with a wait for one that matches.
class WaitingSink : public commands::EventSink {
 public:
  void emit(const std::string& name, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
    }
    changed_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Waits for an event from the `first`-th on that matches.
  void wait_for(std::size_t first, const std::function<bool(const test::RecordedEvent&)>& match) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return first < events_.size() && std::any_of(events_.begin() + first, events_.end(), match);
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<test::RecordedEvent> events_;
};

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    core::limits().retry_pause = std::chrono::milliseconds(10);
  }
  void TearDown() override { core::limits() = core::Limits{}; }

  // A file of pseudo-random bytes on the server, as a release to download.
  model::Release file_release(const std::string& name, const std::string& query = "") {
    const auto file = server_.control("POST", "/test/file", {{"name", name}, {"size", kFileSize}});
    return release(file["url"].get<std::string>() + query, file["sha256"], kFileSize);
  }
  static model::Release release(const std::string& url, const std::string& sha256, std::uint64_t size) {
    model::Release r;
    r.version = "1.0.0";
    r.url = url;
    r.sha256 = sha256;
    r.size = size;
    return r;
  }
  static model::Release with_query(model::Release r, const std::string& query) {
    r.url = r.url.substr(0, r.url.find('?')) + query;
    return r;
  }

  // Downloads into a fresh file; the `done` of every report in order.
  Result<void> download(const model::Release& r, std::vector<std::uint64_t>* reports = nullptr) {
    (void)fs::remove(destination_);
    return download_release(r, destination_, [&](std::uint64_t done, std::uint64_t) {
      if (reports != nullptr) reports->push_back(done);
    });
  }
  std::string sha_of_destination() const;

  std::vector<std::string> kept() const {
    std::vector<std::string> names;
    if (!fs::exists(kept_downloads_folder())) return names;
    for (const auto& entry : fs::directory_iterator(kept_downloads_folder()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  Json last_request(const std::string& url) const {
    return server_.last_request(url.substr(url.find("/files/"), url.find('?') - url.find("/files/")));
  }
  int requests(const std::string& url) const {
    return server_.request_count(url.substr(url.find("/files/"), url.find('?') - url.find("/files/")));
  }

  test::MakerServer server_;
  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path tmp_ = dir_.path() / "tmp";
  fs::path cache_ = dir_.path() / "cache";
  fs::path destination_ = dir_.path() / "download.bin";
  WaitingSink sink_;
  plugins_test::RecordingPlatform platform_;
  test::TestApp app_{{.env = {{"HOME", home_.string()},
                              {"TMPDIR", tmp_.string()},
                              {"XDG_CACHE_HOME", cache_.string()},
                              {"ZQM_SERVER", server_.url()},
                              {"ZQM_VST3_DIR", (dir_.path() / "VST3").string()},
                              {"ZQM_AU_DIR", (dir_.path() / "Components").string()}},
                      .platform = &platform_,
                      .sink = &sink_}};
};

std::string NetworkTest::sha_of_destination() const {
  std::ifstream in(destination_, std::ios::binary);
  core::Sha256 digest;
  std::vector<char> buffer(65536);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  return digest.hex();
}

TEST_F(NetworkTest, ACutDownloadIsContinuedOnlyWhenTheServerStillHasTheSameBytes) {
  struct Case {
    const char* name;
    std::string first;   // the query of the download that is cut
    std::string second;  // the query of the next download
    bool corrupt;        // the kept bytes are damaged on disk in between
    bool continued;      // the next download starts where the first stopped
  };
  const Case cases[] = {
      {"continued", "?cut_first=100000", "", false, true},
      {"range ignored", "?cut_first=100000", "?no_range=1", false, false},
      {"validator changed", "?cut_first=100000&etag=one", "?etag=two", false, false},
      {"kept bytes damaged", "?cut_first=100000", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto name = std::string(c.name);
    std::replace(name.begin(), name.end(), ' ', '-');
    const auto base = file_release(name + ".bin");
    core::limits().attempts = 1;
    const auto cut = download(with_query(base, c.first));
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), HasSubstr(": read: "));
    EXPECT_FALSE(fs::exists(destination_));
    const auto part = kept_downloads_folder() / (base.sha256 + ".part");
    ASSERT_EQ(fs::file_size(part), kCut);
    // The window is told what is kept, by the release's digest.
    EXPECT_EQ(*app_.call("kept_downloads", Json::object()), (Json{{base.sha256, kCut}}));
    if (c.corrupt) {
      std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(500);
      file.put('\x5a').put('\xa5');
    }

    core::limits().attempts = 4;
    std::vector<std::uint64_t> reports;
    const auto next = download(with_query(base, c.second), &reports);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(sha_of_destination(), base.sha256);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), kFileSize);
    // The next request asked for the rest, naming what the cut answer carried.
    const auto headers = last_request(base.url)["headers"];
    if (c.continued) {
      EXPECT_GT(reports.front(), kCut);
      EXPECT_EQ(headers["range"], "bytes=100000-");
      EXPECT_TRUE(headers.contains("if-range"));
    } else {
      // Started over at some point: a report below the cut follows.
      EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](auto done) { return done < kCut; }));
    }
    // A finished download is never kept.
    EXPECT_THAT(kept(), IsEmpty());
    EXPECT_EQ(*app_.call("kept_downloads", Json::object()), Json::object());
  }
}

TEST_F(NetworkTest, TheCacheKeepsOnlyTheNewestUnfinishedDownloads) {
  core::limits().attempts = 1;
  std::vector<std::string> shas;
  for (int i = 0; i < 5; ++i) {
    const auto r = file_release("kept-" + std::to_string(i) + ".bin", "?cut_first=1000");
    ASSERT_FALSE(download(r));
    shas.push_back(r.sha256);
  }
  std::vector<std::string> expected;
  for (int i = 2; i < 5; ++i) {
    expected.push_back(shas[i] + ".part");
    expected.push_back(shas[i] + ".validator");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept(), expected);
}

TEST_F(NetworkTest, TransientFailuresAreTriedAgainAndTheRestAreNot) {
  // Two drops, then the rest: one download, three requests, each after the first
  // asking only for what was missing.
  const auto dropping = file_release("drops.bin", "?cut_first=60000&cut_times=2");
  std::vector<std::uint64_t> reports;
  ASSERT_TRUE(download(dropping, &reports));
  EXPECT_EQ(sha_of_destination(), dropping.sha256);
  EXPECT_EQ(requests(dropping.url), 3);
  EXPECT_EQ(last_request(dropping.url)["headers"]["range"], "bytes=120000-");
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

  // A gateway that cannot reach the server is tried again until the tries run out; the
  // text is the last try's. A missing file is not tried again.
  const struct {
    std::string query;
    int requests;
    std::string ending;
  } cases[] = {{"?status=503", 4, "status code 503)"}, {"?status=404", 1, "status code 404)"}};
  for (const auto& c : cases) {
    const auto r = file_release("status" + c.query.substr(8) + ".bin", c.query);
    const auto failed = download(r);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), ::testing::EndsWith(c.ending));
    EXPECT_EQ(requests(r.url), c.requests) << c.query;
  }
}

TEST_F(NetworkTest, ReadingRequestsAreTriedAgainButAPostNeverIs) {
  const Json session = {
      {"server", server_.url()}, {"email", "a@example.com"}, {"token", server_.token_for("a@example.com")}};
  app_.set_env("ZQM_SESSION_FILE", (dir_.path() / "session.json").string());
  std::ofstream(dir_.path() / "session.json") << core::dump_compact(session);

  server_.next_answer("/v1/products", 503, "");
  server_.next_answer("/v1/products", 200, "", "application/json", "drop");
  const auto listed = app_.call("products");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(server_.request_count("/v1/products"), 3);

  server_.next_answer("/v1/auth/start", 503, "");
  const auto sent = app_.call("send_code", {{"email", "b@example.com"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "server error 503");
  EXPECT_EQ(server_.request_count("/v1/auth/start"), 1);
}

// A release archive of the plug-in with a body large enough to be paced.
Json archive(const test::MakerServer& server, const std::string& name, const std::string& version) {
  auto entries = plugins_test::bundle_entries("Fizz.vst3", version);
  std::string filler(128 * 1024, ' ');
  std::uint32_t state = 12345;
  for (auto& c : filler) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('!' + (state >> 16) % 90);
  }
  entries.push_back(test::file_entry("Fizz.vst3/Contents/Resources/filler.bin", filler));
  Json items = Json::array();
  for (const auto& entry : entries) {
    Json item = {{"path", entry.path}};
    if (entry.kind == test::ZipEntry::Kind::folder) {
      item["dir"] = true;
    } else if (entry.kind == test::ZipEntry::Kind::symlink) {
      item["symlink"] = entry.target;
    } else {
      item["data"] = entry.data;
    }
    if (entry.mode != 0) item["mode"] = entry.mode;
    items.push_back(item);
  }
  const auto built = server.control("POST", "/test/archive", {{"name", name}, {"entries", items}});
  return {{"version", version},        {"platform", "macos"},   {"url", built["url"]},
          {"sha256", built["sha256"]}, {"size", built["size"]}, {"notes", ""}};
}

TEST_F(NetworkTest, ACancelledInstallLeavesTheOldVersionAndItsBytesForNextTime) {
  // Nothing to cancel is no error.
  EXPECT_EQ(app_.call("cancel_install", {{"product", "Fizz"}}), Json(nullptr));
  EXPECT_EQ(app_.call("cancel_app_update"), Json(nullptr));

  ASSERT_TRUE(app_.call("install", {{"product", "Fizz"}, {"release", archive(server_, "one.zip", "1.0.0")}}));
  auto newer = archive(server_, "two.zip", "2.0.0");
  const std::string plain_url = newer["url"];
  newer["url"] = plain_url + "?chunk=2048&pause_ms=100";

  const auto before = sink_.count();
  auto running = std::async(std::launch::async, [&] {
    return app_.call("install", {{"product", "Fizz"}, {"release", newer}});
  });
  sink_.wait_for(before, [](const test::RecordedEvent& e) {
    return e.name == "install-progress" && e.payload["done"].get<std::uint64_t>() >= 8192;
  });
  EXPECT_EQ(app_.call("cancel_install", {{"product", "Fizz"}}), Json(nullptr));
  const auto cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");

  EXPECT_EQ(plugins_test::read_text(dir_.path() / "VST3/Fizz.vst3/Contents/MacOS/plugin"), "program 1.0.0");
  for (const auto& entry : fs::directory_iterator(tmp_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("vessik-plugins-manager-")) << entry.path();
  const auto part = kept_downloads_folder() / (newer["sha256"].get<std::string>() + ".part");
  ASSERT_TRUE(fs::exists(part));
  const auto kept_bytes = fs::file_size(part);
  EXPECT_GT(kept_bytes, 0u);

  // The next install of the release asks only for the rest.
  newer["url"] = plain_url;
  const auto resumed = app_.call("install", {{"product", "Fizz"}, {"release", newer}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(plugins_test::read_text(dir_.path() / "VST3/Fizz.vst3/Contents/MacOS/plugin"), "program 2.0.0");
  EXPECT_EQ(last_request(plain_url)["headers"]["range"], "bytes=" + std::to_string(kept_bytes) + "-");
  EXPECT_THAT(kept(), IsEmpty());
}

}  // namespace
}  // namespace vpm::transfer
