// Downloads and installs against the local maker's server: its download modifiers,
// HTTPS with a certificate outside the built-in roots, and the catalogue's own
// release archives installed, rolled back and removed through the invoke harness.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/fs.hpp"
#include "core/limits.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/transfer/download.hpp"
#include "support/invoke.hpp"
#include "support/maker_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using transfer::download_release;

// The size is a separate argument because callers may want one that differs from the served file;
// the address and checksum are taken from the server's answer.
model::Release release_from(const Json& file, std::uint64_t size) {
  model::Release release;
  release.url = file["url"];
  release.sha256 = file["sha256"];
  release.size = size;
  return release;
}

TEST(MakerServerDownload, ModifiersOfTheAnswer) {
  test::MakerServer server;
  test::TempDir dir;
  const auto destination = dir.path() / "release.zip";
  const auto file = server.control("POST", "/test/file", {{"name", "m.bin"}, {"size", 100'000}});
  const std::uint64_t length = file["size"];
  // The limits are shared by the whole process. The stall limit is saved here and put back at the
  // end, so that later tests do not run with 700 ms; the short value lets the stalled case finish
  // quickly.
  const auto saved_stall = core::limits().stall;
  core::limits().stall = std::chrono::milliseconds(700);

  // One request each: the query that bends the server's answer, and what must come out of it.
  struct Case {
    std::string query;
    std::uint64_t total;  // 0: the download fails
    std::string error;    // the start of the failure text
  };
  const std::string url = file["url"];
  // A usable length in the answer wins over the release's size: "%2B100000" decodes to "+100000"
  // and is accepted. "100,000", "-1" or no length at all fall back to 777. Five redirects are
  // followed and a sixth is refused. For a redirect to ftp the error names the target address, not
  // the one first asked for.
  const Case cases[] = {
      {"", length, ""},
      {"?content_length=%2B100000", length, ""},
      {"?content_length=100,000", 777, ""},
      {"?content_length=-1", 777, ""},
      {"?no_length=1", 777, ""},
      {"?no_length=close", 777, ""},
      {"?chunk=4093", length, ""},
      {"?redirect=5", length, ""},
      {"?status=404", 0, "download failed (" + url + "?status=404: status code 404)"},
      {"?redirect=6", 0, "download failed ("},
      {"?redirect_to=ftp://127.0.0.1/m.bin", 0, "download failed (ftp://127.0.0.1/m.bin: redirect: "},
      {"?drop_after=5000", 0, "download failed (" + url + "?drop_after=5000: read: "},
      {"?stall_after=5000", 0, "download failed (" + url + "?stall_after=5000: timeout: "},
  };
  for (const auto& c : cases) {
    // The previous case's file is removed so that each success has to write its own. The error
    // code is ignored because there may be nothing to remove, as on the first turn.
    std::error_code ignored;
    fs::remove(destination, ignored);
    // 777 is deliberately not the real size: it shows which source the reported total came from.
    // Cases that report it still succeed, so a wrong size in the release does not fail a download;
    // the checksum stays the real one.
    auto release = release_from(file, 777);
    release.url += c.query;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const auto result = download_release(release, destination, [&](std::uint64_t done, std::uint64_t total) {
      reports.emplace_back(done, total);
    });
    // Only the beginning of the error is compared, since the end of some texts comes from lower
    // layers. A failed case then skips the checks on the file and the reports.
    if (c.total == 0) {
      ASSERT_FALSE(result) << c.query;
      EXPECT_THAT(result.error(), StartsWith(c.error)) << c.query;
      continue;
    }
    ASSERT_TRUE(result) << c.query << ": " << result.error();
    EXPECT_EQ(core::read_file(destination).value_or("").size(), length) << c.query;
    ASSERT_FALSE(reports.empty()) << c.query;
    // The bytes done must reach the real length even when the total is wrong: with no length in
    // the answer the last report is (100000, 777). Code that shows progress has to cope with done
    // being greater than total.
    EXPECT_EQ(reports.back(), std::make_pair(length, c.total)) << c.query;
  }
  core::limits().stall = saved_stall;
}

TEST(MakerServerDownload, HttpsIsCheckedAgainstTheBuiltInRoots) {
  test::MakerServer server({.tls = true, .extra_args = {}});
  test::TempDir dir;
  const auto file = server.control("POST", "/test/file", {{"name", "t.bin"}, {"data", "hello"}});
  const std::string url = file["url"];
  // Makes sure the server really speaks TLS; over plain HTTP the refusal below would prove
  // nothing.
  ASSERT_THAT(url, StartsWith("https://"));
  const auto result = download_release(release_from(file, 5), dir.path() / "release.zip", {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download failed (" + url + ": tls: "));
  // The connection is refused before any content arrives, so no file, not even an empty one, may
  // appear at the destination.
  EXPECT_FALSE(fs::exists(dir.path() / "release.zip"));
}

// The catalogue's own archives, as the page would hand them to the commands.
TEST(MakerServerInstall, CatalogueReleasesInstallRollBackAndUninstall) {
  test::MakerServer server;
  test::TempDir dir;
  const auto answer =
      server.fetch("GET", "/v1/products", "", {"Authorization: Bearer " + server.token_for("a@example.com")});
  ASSERT_EQ(answer.status, 200);
  // Gathers Contour's macOS releases in the order the server lists them; other products and
  // platforms are passed over.
  Json history = Json::array();
  const auto catalogue = core::parse_json(answer.body).value();
  for (const auto& product : catalogue["products"]) {
    if (product["id"] != "Contour") continue;
    for (const auto& release : product["releases"]) {
      if (release["platform"] == "macos") history.push_back(release);
    }
  }
  // The loop below moves between two releases, so with fewer the indexing would have nothing to
  // work on.
  ASSERT_GE(history.size(), 2u);

  const auto vst3 = dir.path() / "vst3";
  const auto au = dir.path() / "components";
  const auto tmp = dir.path() / "tmp";
  // The folder must exist before the first install, and is_empty below would throw on a missing
  // one.
  fs::create_directories(tmp);
  const test::TestApp app({.env = {{"HOME", dir.path().string()},
                                   {"TMPDIR", tmp.string()},
                                   {"ZQM_VST3_DIR", vst3.string()},
                                   {"ZQM_AU_DIR", au.string()}}});
  const test::EnvMap env = app.env();

  // Install, change, and back to the first. Whichever of the two is newer, one of the changes goes
  // to an older version, so a rollback is covered without relying on the order of the list.
  for (const auto& release : {history[0], history[1], history[0]}) {
    const std::string version = release["version"];
    const auto r = test::invoke("install", {{"product", "Contour"}, {"release", release}}, env);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.result(), Json::array({"VST3 " + version, "AU " + version}));
    EXPECT_EQ(bundle_version(vst3 / "Contour.vst3"), version);
    EXPECT_EQ(bundle_version(au / "Contour.component"), version);
    // An assertion, not an expectation, because back() is called on the events below and must not
    // be used on an empty list.
    ASSERT_FALSE(r.events.empty());
    for (const auto& event : r.events) {
      EXPECT_EQ(event["event"], "install-progress");
      EXPECT_EQ(event["payload"]["product"], "Contour");
      EXPECT_EQ(event["payload"]["total"], release["size"]);
    }
    EXPECT_EQ(r.events.back()["payload"]["done"], release["size"]);
    // Checked after each install, so a work folder left by one cannot be hidden by the clean-up of
    // the next.
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  // The archive is fetched without the account's token.
  const std::string url = history[0]["url"];
  // The server looks requests up by path, so scheme and host are cut off: "host/files/a.zip"
  // becomes "/files/a.zip".
  const auto fetched = server.last_request(url.substr(url.find("/files/")));
  // Without a recorded request there would be no headers to look at, and the check for a missing
  // authorization header would say nothing about the download.
  ASSERT_TRUE(fetched.is_object());
  EXPECT_FALSE(fetched["headers"].contains("authorization")) << fetched.dump();

  const auto first = test::invoke("uninstall", {{"product", "Contour"}}, env);
  EXPECT_EQ(first.result(), Json::array({"VST3 removed", "AU removed"}));
  // A second uninstall finds neither bundle and answers with an empty list: nothing to remove
  // counts as success, not as an error.
  EXPECT_EQ(test::invoke("uninstall", {{"product", "Contour"}}, env).result(), Json::array());
}

}  // namespace
}  // namespace vpm::plugins
