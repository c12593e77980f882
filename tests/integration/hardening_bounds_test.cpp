// Input without bounds meets bounded reading: an API answer that never ends, and session
// files that are no plain small file (a FIFO without a writer, a link, a huge sparse
// file). Each runs the real command in a child process (tools/invoke), under an address
// space limit where the build allows one, and its peak memory is checked afterwards.
// Also the removal of work folders left by runs that no longer exist.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/invoke.hpp"
#include "support/invoke_child.hpp"
#include "support/release_server.hpp"
#include "support/sanitized.hpp"
#include "support/scripted_http.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;

// A sanitizer (kSanitized) reserves far more address space than any limit would allow,
// and its shadow memory adds to the resident set.

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
const std::string kServer = "http://127.0.0.1:9";  // named in sessions; never asked

std::string session_text(const std::string& server) {
  return core::dump_compact(Json{{"server", server}, {"email", "ann@example.com"}, {"token", "t0ken"}});
}

struct BoundCase {
  const char* name;
  std::string command;
  std::function<void(const fs::path& session_file)> prepare;
  std::function<void(const InvokeResult&)> check;
};

void signed_out(const InvokeResult& r) {
  ASSERT_TRUE(r.ok()) << r.out.dump() << r.err;
  EXPECT_EQ(r.result().at("signed_in"), false);
}

void signed_in(const InvokeResult& r) {
  ASSERT_TRUE(r.ok()) << r.out.dump() << r.err;
  EXPECT_EQ(r.result().at("signed_in"), true);
}

// A session of exactly `size` bytes: the record, then blanks, which JSON allows.
std::string padded_session(std::size_t size) {
  std::string text = session_text(kServer);
  text.resize(size, ' ');
  return text;
}

TEST(BoundedInput, EachCaseEndsWithAClearOutcomeInBoundedMemory) {
  plugins_test::ScriptedHttp endless;
  endless.on("/v1/app", [](plugins_test::ScriptedHttp::Connection& c) {
    // A 200 answer with neither length nor end: pieces of JSON-looking text until the client goes.
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                "{\"releases\":[\""))
      return;
    const std::string piece(1 << 16, 'x');
    while (c.send(piece)) {
    }
  });

  const BoundCase cases[] = {
      {"an API answer without end", "app_update", [](const fs::path&) {},
       [](const InvokeResult& r) {
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_EQ(r.error(), "the server's answer is too large");
       }},
      {"a session file of exactly 64 KiB", "state",
       [](const fs::path& file) { selfupdate::write_file(file, padded_session(64 * 1024)); }, signed_in},
      {"a session file one byte over 64 KiB", "state",
       [](const fs::path& file) { selfupdate::write_file(file, padded_session(64 * 1024 + 1)); }, signed_out},
      {"a FIFO without a writer", "state",
       [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, signed_out},
      {"a link to a valid session", "state",
       [](const fs::path& file) {
         selfupdate::write_file(file.parent_path() / "elsewhere.json", session_text(kServer));
         fs::create_symlink("elsewhere.json", file);
       },
       signed_out},
      {"a 100 MiB sparse file starting with a session", "state",
       [](const fs::path& file) {
         selfupdate::write_file(file, session_text(kServer));
         fs::resize_file(file, 100 << 20);
       },
       signed_out},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto session_file = dir.path() / "session.json";
    c.prepare(session_file);
    const EnvMap env = {{"HOME", dir.path().string()},
                        {"TMPDIR", dir.path().string()},
                        {"ZQM_SESSION_FILE", session_file.string()},
                        {"ZQM_SERVER", c.command == "app_update" ? endless.url("") : kServer}};
    InvokeChild child(c.command, Json::object(), env, {.address_space = kSanitized ? 0 : kGiB});
    // A guard against a hang, not a measure of speed.
    const auto ended = child.wait(std::chrono::seconds(60));
    ASSERT_FALSE(ended.timed_out) << "no answer within a minute";
    c.check(ended.result);
    EXPECT_LT(ended.peak_rss_kib, static_cast<long>((kSanitized ? 2 * kGiB : kGiB / 2) / 1024))
        << "peak memory in KiB";
  }
}

// ---- work folders of runs that have ended ----

// The id of a process that has just ended (and been reaped).
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StaleWorkFolders, InstallAndSelfUpdateRemoveOnlyTheFoldersOfEndedRunsOfThisUser) {
  plugins_test::ReleaseServer releases;
  const auto release = releases.release(plugins_test::bundle_entries("Kestrel.vst3", "1.0.0"), "1.0.0");
  // A self-update that gets as far as its work folder, then fails its download.
  const auto& server = releases.server();
  const auto file = server.control("POST", "/test/file", {{"name", "update.dmg"}, {"size", 1000}});
  const std::string sha = file["sha256"];
  server.control(
      "POST", "/test/app",
      {{"releases",
        Json::array({{{"version", "9.0.0"},
                      {"platform", "macos"},
                      {"url", file["url"].get<std::string>() + "?status=404"},
                      {"sha256", sha},
                      {"size", file["size"]},
                      {"notes", ""},
                      {"created", 1700000000},
                      {"signature", selfupdate::sign_with_test_key("vessik-app-1:9.0.0:macos:" + sha)}}})}});

  for (const std::string command : {"install", "self_update"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    const auto tmp = dir.path() / "tmp";
    const auto folder = [&](pid_t pid, const std::string& tag) {
      return tmp / ("vessik-plugins-manager-" + std::to_string(pid) + "-" + tag);
    };
    const pid_t gone = ended_pid();
    const auto stale = folder(gone, "x");
    const auto nested = folder(gone, "Kestrel");
    const auto live = folder(getpid(), "x");
    const auto not_a_folder = folder(gone, "file");
    const auto someone_elses = folder(gone, "theirs");
    for (const auto& path : {stale, live, someone_elses}) selfupdate::write_file(path / "release.zip", "zip");
    selfupdate::write_file(nested / "stage/Kestrel.vst3/Contents/Info.plist", "plist");
    selfupdate::write_file(not_a_folder, "a file");
    const bool other_owner = geteuid() == 0 && chown(someone_elses.c_str(), 65534, 65534) == 0;

    selfupdate::make_bundle(dir.path() / "Applications" / selfupdate::kAppName, "0.4.10");
    const EnvMap env = {{"HOME", dir.path().string()},
                        {"TMPDIR", tmp.string()},
                        {"ZQM_SERVER", server.url()},
                        {"ZQM_SESSION_FILE", (dir.path() / "session.json").string()},
                        {"ZQM_VST3_DIR", (dir.path() / "VST3").string()},
                        {"ZQM_AU_DIR", (dir.path() / "Components").string()},
                        {"ZQM_APP_BUNDLE", (dir.path() / "Applications" / selfupdate::kAppName).string()},
                        {"ZQM_UPDATE_KEY", selfupdate::test_public_key()}};
    const auto r = command == "install" ? invoke(command, {{"product", "Kestrel"}, {"release", release}}, env)
                                        : invoke(command, Json::object(), env);
    if (command == "install") {
      EXPECT_TRUE(r.ok()) << r.out.dump() << r.err;
    } else {
      EXPECT_TRUE(r.error().starts_with("download failed (")) << r.out.dump() << r.err;
    }

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(live / "release.zip")) << "a running process's folder";
    EXPECT_TRUE(fs::is_regular_file(not_a_folder));
    if (other_owner) {
      EXPECT_TRUE(fs::exists(someone_elses / "release.zip")) << "another user's folder";
    }
  }
}

}  // namespace
}  // namespace vpm::test
