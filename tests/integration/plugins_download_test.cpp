// download_release against a loopback server whose answers the tests script byte by byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/limits.hpp"
#include "core/sha256.hpp"
#include "manager/transfer/download.hpp"
#include "support/scripted_http.hpp"
#include "support/temp_dir.hpp"

namespace vpm::transfer {
namespace {

using core::sha256_hex;
using plugins_test::ScriptedHttp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds repeatable filler bytes: the same size gives the same data, and a shorter pattern is a
// prefix of a longer one. The unsigned 32-bit arithmetic wraps by definition, so it overflows
// without harm. The top byte of x is taken because the low bits of such a generator repeat after
// short cycles.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// The digest is computed from body, which need not be what the server sends: passing another text
// is how a test gets a checksum mismatch. The size serves as the progress total when the answer
// carries no usable Content-Length.
model::Release release_of(const std::string& url, const std::string& body, std::uint64_t size = 0) {
  model::Release release;
  release.version = "1.0.0";
  release.platform = "macos";
  release.url = url;
  release.sha256 = sha256_hex(body);
  release.size = size;
  return release;
}

struct Reports {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The returned callback holds a pointer to this object, so it must not outlive it. Calls
  // accumulate over downloads; loops that check each case clear them first.
  Progress function() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

// Shortens the stall limit for one test.
class StallLimit {
 public:
  // The old limit is saved in the initializer list, before the body overwrites it. As a local of
  // the test body, the guard is destroyed before TearDown puts all limits back to their defaults.
  explicit StallLimit(std::chrono::milliseconds limit) : saved_(core::limits().stall) {
    core::limits().stall = limit;
  }
  ~StallLimit() { core::limits().stall = saved_; }

 private:
  std::chrono::milliseconds saved_;
};

class DownloadTest : public ::testing::Test {
 protected:
  // Failures that are tried again are tried again without the product's pauses.
  void SetUp() override { core::limits().retry_pause = std::chrono::milliseconds(5); }
  // The limits are shared by the whole process, so they are reset here to keep one test's values
  // out of the next.
  void TearDown() override { core::limits() = core::Limits{}; }

  std::filesystem::path file() const { return dir_.path() / "release.zip"; }
  // A placeholder stands for a file that cannot be read, so a missing file is not mistaken for an
  // empty one.
  std::string written() const { return core::read_file(file()).value_or("<missing>"); }

  test::TempDir dir_;
  ScriptedHttp http_;
  Reports reports_;
};

TEST_F(DownloadTest, StreamsTheBodyWithOneReportPerPieceAndAcceptsItsDigest) {
  const auto body = pattern(300'000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    // Delivered in uneven pieces, as a network would.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n");
    // Yields four pieces of 70001 bytes and a last one of 19996. A full piece exceeds the 65536
    // bytes allowed per report, so it has to be split.
    for (std::size_t at = 0; at < body.size(); at += 70'001) {
      c.send(body.substr(at, 70'001));
      c.pause_ms(5);
    }
  });
  // The release claims a size of 1, yet every report below must carry 300000: the header wins over
  // the release.
  auto release = release_of(http_.url("/a.zip"), body, 1);
  ASSERT_TRUE(download_release(release, file(), reports_.function()));
  EXPECT_EQ(written(), body);
  ASSERT_FALSE(reports_.calls.empty());
  std::uint64_t previous = 0;
  for (const auto& [done, total] : reports_.calls) {
    // Strictly greater, starting from 0, rules out both an initial report of zero bytes and a
    // repeated one.
    EXPECT_GT(done, previous);
    EXPECT_LE(done - previous, 65'536u);
    EXPECT_EQ(total, 300'000u);
    previous = done;
  }
  EXPECT_EQ(reports_.calls.back().first, body.size());
}

TEST_F(DownloadTest, DigestIsComparedInLowerCaseAndNeverTrimmed) {
  const auto body = pattern(100'000);
  http_.on("/a.zip", ScriptedHttp::answer(200, "Content-Length: 100000\r\n", body));
  const auto digest = sha256_hex(body);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Letter case is the one difference tolerated. A space or newline around the digest is refused,
  // and an empty digest counts as a mismatch, not as a request to skip the check.
  const std::pair<std::string, bool> cases[] = {
      {upper, true}, {" " + digest, false}, {digest + " ", false}, {digest + "\n", false}, {"", false},
  };
  for (const auto& [sha, accepted] : cases) {
    auto release = release_of(http_.url("/a.zip"), body);
    release.sha256 = sha;
    reports_.calls.clear();
    const auto result = download_release(release, file(), reports_.function());
    EXPECT_EQ(result.has_value(), accepted) << "sha256 '" << sha << "'";
    if (!accepted) {
      EXPECT_EQ(result.error(), "the download is damaged (checksum): try again");
    }
    // Refused only after the whole body: the complete file stays for the caller.
    EXPECT_EQ(written(), body);
    EXPECT_EQ(reports_.calls.back().first, body.size());
  }
}

TEST_F(DownloadTest, TotalComesFromAWellFormedContentLengthElseFromTheReleaseSize) {
  struct Case {
    const char* header;  // nullptr: no Content-Length at all
    std::size_t body;
    std::uint64_t total;
  };
  // Bodies are 3000 or 2048 bytes and the release says 777, so the reported total shows which
  // source was used. A leading plus sign is accepted; a comma, a minus sign, trailing letters or a
  // value beyond 64 bits make the header count as absent.
  const Case cases[] = {
      {"3000", 3000, 3000},
      {"+2048", 2048, 2048},
      {"2,048", 3000, 777},
      {"-1", 3000, 777},
      {"", 3000, 777},
      {"3000abc", 3000, 777},
      {"99999999999999999999999", 3000, 777},
      {nullptr, 3000, 777},
  };
  for (const auto& c : cases) {
    const auto body = pattern(c.body);
    // An empty string still sends the header, with no value; only nullptr leaves it out.
    const std::string headers = c.header ? std::string("Content-Length: ") + c.header + "\r\n" : "";
    http_.on("/a.zip", ScriptedHttp::answer(200, headers, body));
    reports_.calls.clear();
    const auto result =
        download_release(release_of(http_.url("/a.zip"), body, 777), file(), reports_.function());
    const std::string label = c.header ? c.header : "(none)";
    ASSERT_TRUE(result) << label << ": " << result.error();
    EXPECT_EQ(written(), body) << label;  // read whole, however libcurl would read the header
    ASSERT_FALSE(reports_.calls.empty()) << label;
    for (const auto& [done, total] : reports_.calls) EXPECT_EQ(total, c.total) << label;
    EXPECT_EQ(reports_.calls.back().first, c.body) << label;
  }
}

TEST_F(DownloadTest, BodyLongerThanTheTotalIsAcceptedWithDoneBeyondTotal) {
  const auto body = pattern(50'000);
  // The chunk length is hexadecimal: c350 is 50000. A chunked answer has no Content-Length, so the
  // total falls back to the release's 10000 and the last report is 50000 of 10000.
  http_.on("/a.zip",
           ScriptedHttp::answer(200, "Transfer-Encoding: chunked\r\n", "c350\r\n" + body + "\r\n0\r\n\r\n"));
  ASSERT_TRUE(download_release(release_of(http_.url("/a.zip"), body, 10'000), file(), reports_.function()));
  EXPECT_EQ(written(), body);
  EXPECT_EQ(reports_.calls.back(), std::make_pair(std::uint64_t{50'000}, std::uint64_t{10'000}));
}

TEST_F(DownloadTest, EmptyBodyGivesNoReportAndAnEmptyFile) {
  // The second answer keeps the connection open: the announced length must end it.
  http_.on("/closed.zip", ScriptedHttp::answer(200, "", ""));
  http_.on("/kept.zip", [](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    c.hold();
  });
  // With the stall limit at 20 s, a download that waited for the held connection to close would
  // overrun the 10 s checked below.
  StallLimit limit(std::chrono::seconds(20));
  for (const char* path : {"/closed.zip", "/kept.zip"}) {
    reports_.calls.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(download_release(release_of(http_.url(path), ""), file(), reports_.function())) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << path;
    EXPECT_TRUE(reports_.calls.empty()) << path;
    EXPECT_EQ(written(), "") << path;
  }
  // An empty body is still checked against the digest, here that of another text. The empty
  // callback shows that progress is optional.
  auto wrong = release_of(http_.url("/closed.zip"), "not empty");
  EXPECT_EQ(download_release(wrong, file(), {}).error(), "the download is damaged (checksum): try again");
}

TEST_F(DownloadTest, KeptAliveConnectionEndsAtTheAnnouncedLength) {
  const auto body = pattern(200'000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body);
    c.hold();
  });
  // As with the empty body, 20 s against the 10 s bound separates ending at the length from ending
  // by stall.
  StallLimit limit(std::chrono::seconds(20));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(download_release(release_of(http_.url("/a.zip"), body), file(), {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(written(), body);
}

TEST_F(DownloadTest, FailureStatusNamesTheAddressAndCreatesNoFile) {
  http_.on("/gone.zip", ScriptedHttp::answer(404, "Content-Length: 9\r\n", "not found"));
  http_.on("/moved.zip", ScriptedHttp::answer(302, "Location: /gone.zip\r\nContent-Length: 0\r\n", ""));
  http_.on("/broken.zip", ScriptedHttp::answer(500, "", "oops"));
  // The script is registered without the query, but the message must keep it. After a redirect the
  // final address comes first, with its relative Location resolved against the server, and the
  // requested one follows in parentheses.
  const std::pair<std::string, std::string> cases[] = {
      {"/gone.zip?x=1", "download failed (" + http_.url("/gone.zip?x=1") + ": status code 404)"},
      {"/moved.zip", "download failed (" + http_.url("/gone.zip") + ": status code 404 (redirected from " +
                         http_.url("/moved.zip") + "))"},
      {"/broken.zip", "download failed (" + http_.url("/broken.zip") + ": status code 500)"},
  };
  for (const auto& [path, text] : cases) {
    const auto result = download_release(release_of(http_.url(path), ""), file(), reports_.function());
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), text);
    EXPECT_FALSE(std::filesystem::exists(file())) << path;
  }
  // Not cleared between cases, so this covers all three: the bodies of the failing answers reach
  // neither the file nor the progress callback.
  EXPECT_TRUE(reports_.calls.empty());
}

TEST_F(DownloadTest, RedirectsOnlyToHttpAndAtMostFive) {
  const auto body = pattern(1000);
  http_.on("/file.zip", ScriptedHttp::answer(200, "Content-Length: 1000\r\n", body));
  for (int i = 1; i <= 6; ++i) {
    // Builds a chain in which /rN needs N redirects to reach the file: /r5 goes through r4, r3, r2
    // and r1, five in all, while /r6 needs one too many. The target is captured by value because
    // the script runs after this iteration has ended.
    const auto next = i == 1 ? std::string("/file.zip") : "/r" + std::to_string(i - 1);
    // Kept alive, as servers do: the redirect's head alone must be enough.
    http_.on("/r" + std::to_string(i), [next](ScriptedHttp::Connection& c) {
      c.send("HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n");
      c.hold();
    });
  }
  StallLimit limit(std::chrono::seconds(20));
  http_.on("/ftp", ScriptedHttp::answer(302, "Location: ftp://127.0.0.1/file.zip\r\n", ""));
  http_.on("/local", ScriptedHttp::answer(302, "Location: file:///etc/passwd\r\n", ""));

  ASSERT_TRUE(download_release(release_of(http_.url("/r5"), body), file(), {}));
  EXPECT_EQ(written(), body);
  // The successful download left a file behind, which would defeat the checks below that none is
  // created.
  std::filesystem::remove(file());

  for (const char* path : {"/r6", "/ftp", "/local"}) {
    const auto result = download_release(release_of(http_.url(path), body), file(), {});
    ASSERT_FALSE(result) << path;
    EXPECT_THAT(result.error(), StartsWith("download failed (")) << path;
    EXPECT_THAT(result.error(), HasSubstr("redirect")) << path;
    // However far the chain got, the message names the address first asked for.
    EXPECT_THAT(result.error(), HasSubstr("(redirected from " + http_.url(path) + "))")) << path;
    EXPECT_FALSE(std::filesystem::exists(file())) << path;
  }
}

TEST_F(DownloadTest, AddressesOtherThanHttpAreRefusedUpFront) {
  for (const char* url : {"ftp://127.0.0.1/x.zip", "file:///etc/passwd", "not an address"}) {
    const auto result = download_release(release_of(url, ""), file(), {});
    ASSERT_FALSE(result) << url;
    // The address is quoted exactly as given, even when it cannot be parsed.
    EXPECT_THAT(result.error(), StartsWith(std::string("download failed (") + url + ": ")) << url;
    EXPECT_FALSE(std::filesystem::exists(file())) << url;
  }
}

TEST_F(DownloadTest, DestinationProblemsGiveTheSystemTextAlone) {
  const auto body = pattern(1000);
  http_.on("/a.zip", ScriptedHttp::answer(200, "Content-Length: 1000\r\n", body));
  const auto release = release_of(http_.url("/a.zip"), body);
  // The parent folder is not created on the caller's behalf, and the message lacks the "download
  // failed (" prefix used for network errors.
  EXPECT_EQ(download_release(release, dir_.path() / "missing" / "release.zip", {}).error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
  // On Linux /dev/full can be opened but fails every write with ENOSPC, so this reaches the write
  // error, where the case above fails on opening.
  EXPECT_EQ(download_release(release, "/dev/full", {}).error(), "No space left on device (os error 28)");
}

TEST_F(DownloadTest, StallMidBodyFailsAndLeavesThePartialFile) {
  const auto body = pattern(10'000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 4000));
    c.hold();
  });
  // The limit set here reappears in the expected message as 700 ms.
  StallLimit limit(std::chrono::milliseconds(700));
  const auto result = download_release(release_of(http_.url("/a.zip"), body), file(), reports_.function());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download failed (" + http_.url("/a.zip") + ": timeout: no data received for 700 ms)");
  // Unlike a failure status, which creates no file, a stall after the body has begun leaves the
  // 4000 bytes received, and the last report agrees with them.
  EXPECT_EQ(written(), body.substr(0, 4000));
  EXPECT_EQ(reports_.calls.back().first, 4000u);
}

TEST_F(DownloadTest, SlowButMovingTransferNeverTimesOut) {
  // 400 bytes every 300 ms: above the floor of 1 KiB a second, far below any real line.
  const auto body = pattern(2000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 400) {
      c.pause_ms(300);
      c.send(body.substr(at, 400));
    }
  });
  // Each gap of 300 ms is under the limit though the sum is over twice as long, so the limit has
  // to count from the latest data, not from the start.
  StallLimit limit(std::chrono::milliseconds(700));  // the whole transfer takes 1.5 s
  ASSERT_TRUE(download_release(release_of(http_.url("/a.zip"), body), file(), reports_.function()));
  EXPECT_EQ(written(), body);
  // 2000 bytes in steps of 400 make five reports: small pieces are passed on as they arrive, not
  // gathered into larger blocks.
  EXPECT_EQ(reports_.calls.size(), 5u);
}

TEST_F(DownloadTest, ConnectionClosedBeforeTheAnnouncedLengthIsAReadFailure) {
  const auto body = pattern(10'000);
  http_.on("/a.zip", [body](ScriptedHttp::Connection& c) {
    // The script returns after 6000 of 10000 bytes without holding the connection. The shortfall
    // must surface as a read error, before any checksum verdict, and the partial file stays.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 6000));
  });
  const auto result = download_release(release_of(http_.url("/a.zip"), body), file(), {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download failed (" + http_.url("/a.zip") + ": read: "));
  EXPECT_EQ(written(), body.substr(0, 6000));
}

TEST_F(DownloadTest, NothingListeningIsAConnectFailure) {
  std::string url;
  {
    // The inner scope destroys this server before the download starts, leaving an address with a
    // port on which it no longer listens.
    ScriptedHttp gone;
    url = gone.url("/a.zip");
  }
  const auto result = download_release(release_of(url, ""), file(), {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download failed (" + url + ": connect: "));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace vpm::transfer
