// The local maker's server and its test fixture: the API as the program meets it,
// real archives, the download modifiers and the test controls.

#include "support/maker_server.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/curl.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

using namespace std::chrono_literals;

using core::sha256_hex;

// A body that is not JSON throws with its text in the message, so a test that meets an HTML page
// or an empty body fails showing what came back.
Json parse(const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed) throw std::runtime_error("not JSON: " + text);
  return *parsed;
}

// Expects the API's error shape, {"detail":{"message":"..."}}; an answer without it throws, which
// fails the calling test.
std::string error_message(const MakerServer::Answer& answer) {
  return parse(answer.body).at("detail").at("message").get<std::string>();
}

struct ZipItem {
  char type = '?';   // 'f' file, 'd' folder, 'l' link
  std::string data;  // a file's contents, a link's target
};

// Reads the archive from memory and extracts nothing to disk, so entries named "../x" or "/tmp/x"
// can be examined as plain map keys. Keys are the stored paths, so a folder keeps its trailing
// slash ("Fizz.vst3/").
std::map<std::string, ZipItem> read_zip(const std::string& bytes) {
  std::map<std::string, ZipItem> items;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    throw std::runtime_error("not a zip archive");
  }
  // The archive owns the entry and reuses it for the next header, so whatever is needed from it is
  // copied into the item before the loop goes on.
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    ZipItem item;
    const auto type = archive_entry_filetype(entry);
    // Only folders and symbolic links are told apart; an entry of another type is read as a file.
    if (type == AE_IFDIR) {
      item.type = 'd';
    } else if (type == AE_IFLNK) {
      item.type = 'l';
      item.data = archive_entry_symlink(entry);
    } else {
      item.type = 'f';
      char buffer[8192];
      // archive_read_data returns 0 at the end of the entry and a negative number on failure, and
      // both end the loop. A 20000-byte file arrives as 8192, 8192 and 3616 bytes.
      for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) item.data.append(buffer, n);
    }
    // A path stored twice keeps its last entry, so the size of the map counts distinct paths.
    items[archive_entry_pathname(entry)] = item;
  }
  archive_read_free(a);
  return items;
}

// The file's modification time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
  std::tm t{};
  // HTTP dates are in GMT, hence gmtime_r and not localtime_r. st_mtime has whole seconds, the
  // same resolution as the header it is compared with.
  gmtime_r(&st.st_mtime, &t);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
  return text;
}

// The raw bytes a server sends for one request, read until it closes or `wait` passes.
// `answering` runs once, when the first bytes of the answer arrive.
std::string raw_exchange(int port, const std::string& target, std::chrono::milliseconds wait = 10s,
                         const std::function<void()>& answering = {}) {
  // A plain socket shows the header bytes as they were sent, which matters for headers that an
  // HTTP client library would reject or interpret, such as a Content-Length of "2,048".
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Without MSG_NOSIGNAL, sending to a connection the server has already closed would raise
  // SIGPIPE and end the whole test program instead of returning an error.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
  // Splits the milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 =
  // 500000 us.
  timeval limit{static_cast<time_t>(wait.count() / 1000),
                static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  // The limit holds for each recv call, so it starts again with every piece that arrives.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string data;
  char buffer[65536];
  // recv gives 0 when the server closes and -1 on a timeout or a reset connection. All of these
  // end the loop, and the bytes received so far are returned, which is what a test of a stalled
  // answer needs.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    // Tested before the append: data is empty only for the first piece, so the callback cannot run
    // twice.
    if (data.empty() && answering) answering();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

// Follows one account from the code to the ended session. The address is written in a different
// case at several steps, because the server must treat all spellings as one account.
TEST(MakerServer, SignInLogOutAndTheEndedSession) {
  MakerServer server;
  EXPECT_TRUE(server.url().starts_with("http://127.0.0.1:"));

  ASSERT_EQ(server.fetch("POST", "/v1/auth/start", R"({"email":"Ann.Lee@Example.COM"})").status, 200);
  const std::string code = server.code_for("ann.lee@example.com");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  // The console repeats the address as it was typed, while the lookup of the code above used the
  // lower-case form.
  EXPECT_NE(server.console().find("code for Ann.Lee@Example.COM: " + code + "\n"), std::string::npos);

  // The wrong code must differ from the real one, which is random to the test: if that happens to
  // be "000000", "111111" is sent instead.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  auto answer =
      server.fetch("POST", "/v1/auth/verify", Json{{"email", "ann.lee@example.com"}, {"code", wrong}}.dump());
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(error_message(answer), "wrong code");

  answer =
      server.fetch("POST", "/v1/auth/verify", Json{{"email", "ANN.LEE@example.com"}, {"code", code}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json session = parse(answer.body);
  // The session names the account in lower case although the request spelled it "ANN.LEE".
  EXPECT_EQ(session.at("email"), "ann.lee@example.com");
  const std::string token = session.at("token").get<std::string>();
  EXPECT_GE(token.size(), 32u);

  // A code serves once.
  answer =
      server.fetch("POST", "/v1/auth/verify", Json{{"email", "ann.lee@example.com"}, {"code", code}}.dump());
  EXPECT_EQ(error_message(answer), "no valid code: ask for a new one");

  const std::vector<std::string> bearer = {"Authorization: Bearer " + token};
  answer = server.fetch("GET", "/v1/products", "", bearer);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(parse(answer.body).at("products").size(), 15u);

  EXPECT_EQ(server.fetch("POST", "/v1/auth/logout", "", bearer).body, "{}");
  // A token that was signed out, no token, an invented token and a second sign-out all get the
  // same answer, so a client needs one rule for an ended session.
  for (const auto& [path, method, headers] :
       std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
           {"/v1/products", "GET", bearer},
           {"/v1/products", "GET", {}},
           {"/v1/products", "GET", {"Authorization: Bearer not-a-token"}},
           {"/v1/auth/logout", "POST", bearer}}) {
    answer = server.fetch(method, path, "", headers);
    EXPECT_EQ(answer.status, 401) << path;
    EXPECT_EQ(error_message(answer), "the session has ended: sign in again") << path;
  }
}

TEST(MakerServer, RefusesMalformedAddressesAndLimitsCodesAndTries) {
  MakerServer server;
  // In turn: empty, no @, a domain without a dot, nothing before the @, nothing after it, two @
  // signs, a space inside and a space at the end. The last shows that the server does not trim the
  // address.
  for (const std::string address : {"", "plain", "a@b", "@example.com", "ann@", "a@b@example.com",
                                    "ann lee@example.com", "ann@example.com "}) {
    const auto answer = server.fetch("POST", "/v1/auth/start", Json{{"email", address}}.dump());
    EXPECT_EQ(answer.status, 400) << address;
    EXPECT_EQ(error_message(answer), "not an e-mail address") << address;
  }
  // A number in place of the address is refused with the same message as a malformed string.
  EXPECT_EQ(error_message(server.fetch("POST", "/v1/auth/start", R"({"email": 5})")),
            "not an e-mail address");

  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(server.fetch("POST", "/v1/auth/start", R"({"email":"bo@example.com"})").status, 200);
  // The sixth request is refused although it is spelled "BO", so the limit of five counts the
  // address without regard to case.
  auto answer = server.fetch("POST", "/v1/auth/start", R"({"email":"BO@example.com"})");
  EXPECT_EQ(answer.status, 429);
  EXPECT_EQ(error_message(answer), "too many codes: try again in an hour");

  // Five wrong tries are answered as such; from then on even the right code is refused.
  const std::string code = server.code_for("bo@example.com");
  // Picks a code that is certain to be wrong: "123456", unless that is the real one.
  const std::string wrong = code == "123456" ? "654321" : "123456";
  for (int i = 0; i < 5; ++i) {
    answer =
        server.fetch("POST", "/v1/auth/verify", Json{{"email", "bo@example.com"}, {"code", wrong}}.dump());
    EXPECT_EQ(error_message(answer), "wrong code") << i;
  }
  // This sends the right code, so the refusal can come only from the count of wrong tries.
  answer = server.fetch("POST", "/v1/auth/verify", Json{{"email", "bo@example.com"}, {"code", code}}.dump());
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(error_message(answer), "too many wrong codes: ask for a new one");

  // An address that never asked for a code gets the same message as one whose code has been used.
  answer = server.fetch("POST", "/v1/auth/verify",
                        Json{{"email", "nobody@example.com"}, {"code", "123456"}}.dump());
  EXPECT_EQ(error_message(answer), "no valid code: ask for a new one");
}

// Downloads every release in the catalogue and checks the announced address, digest and size
// against the bytes, then the layout of the archive for its platform. A missing entry makes
// items.at throw, which fails the test just as an expectation would.
TEST(MakerServer, EveryReleaseIsARealZipWithTheAnnouncedDigest) {
  MakerServer server;
  const auto answer = server.fetch("GET", "/v1/products", "",
                                   {"Authorization: Bearer " + server.token_for("cat@example.com")});
  ASSERT_EQ(answer.status, 200);
  const Json products = parse(answer.body).at("products");
  // These counts guard the loops: with an empty catalogue no check inside them would run, and the
  // test would pass without having looked at an archive.
  int releases = 0;
  int linux_releases = 0;
  for (const auto& product : products) {
    const std::string id = product.at("id");
    for (const auto& release : product.at("releases")) {
      ++releases;
      const std::string version = release.at("version");
      const std::string platform = release.at("platform");
      const std::string url = release.at("url");
      EXPECT_EQ(url, server.url() + "/files/" + id + "-" + version + "-" + platform + ".zip");
      const auto file = server.fetch("GET", url);
      ASSERT_EQ(file.status, 200) << url;
      EXPECT_EQ(sha256_hex(file.body), release.at("sha256").get<std::string>()) << url;
      EXPECT_EQ(file.body.size(), release.at("size").get<std::uint64_t>()) << url;

      const auto items = read_zip(file.body);
      EXPECT_NE(items.at(id + ".vst3/Contents/Resources/moduleinfo.json")
                    .data.find("\"Version\": \"" + version + "\""),
                std::string::npos);
      if (platform == "linux") {
        // The Linux layout: the shared object and the module information, nothing else
        // of a macOS bundle and no Audio Unit.
        ++linux_releases;
        // The first four bytes of an ELF file. The literal is split because a hex escape takes
        // every hex digit that follows: "\x7fELF" would read 7fE as one number.
        EXPECT_EQ(items.at(id + ".vst3/Contents/x86_64-linux/" + id + ".so").data.substr(0, 4),
                  "\x7f"
                  "ELF");
        EXPECT_FALSE(items.contains(id + ".vst3/Contents/Info.plist")) << url;
        EXPECT_FALSE(items.contains(id + ".component/")) << url;
        // The checks below are for releases with a bundle layout, which a Linux archive does not
        // have.
        continue;
      }
      // Windows releases carry the VST3 bundle alone; the remaining platforms carry the Audio Unit
      // as well.
      std::vector<std::string> bundles = {id + ".vst3"};
      if (platform != "windows") bundles.push_back(id + ".component");
      EXPECT_EQ(items.contains(id + ".component/Contents/Info.plist"), platform != "windows") << url;
      for (const auto& bundle : bundles) {
        const auto plist = items.find(bundle + "/Contents/Info.plist");
        ASSERT_NE(plist, items.end()) << bundle;
        // The version is matched together with its key, newline and tab, so the same number
        // elsewhere in the file does not count.
        EXPECT_NE(plist->second.data.find("<key>CFBundleShortVersionString</key>\n\t<string>" + version +
                                          "</string>"),
                  std::string::npos);
        EXPECT_EQ(items.at(bundle + "/Contents/MacOS/" + id).type, 'f');
        const auto& link = items.at(bundle + "/Contents/Resources/Read Me.txt");
        EXPECT_EQ(link.type, 'l');
        // A link's target is relative to the folder that holds the link, so it is looked up under
        // Contents/Resources. The entry found there has to be a file, not a further link.
        EXPECT_EQ(items.at(bundle + "/Contents/Resources/" + link.data).type, 'f')
            << "the link points into the bundle";
      }
    }
  }
  // Lower bounds and not exact counts, so a release can be added to the catalogue without touching
  // this test.
  EXPECT_GT(releases, 30);
  EXPECT_GT(linux_releases, 15);
}

TEST(MakerServer, DownloadModifiersBendTheAnswer) {
  MakerServer server;
  // Only a name and a size are given, so the server makes up the contents; the test learns them by
  // downloading the file once without modifiers and checks them against the returned digest.
  const Json published = server.control("POST", "/test/file", Json{{"name", "blob.bin"}, {"size", 300000}});
  ASSERT_EQ(published.at("size"), 300000);
  const std::string whole = server.fetch("GET", "/files/blob.bin").body;
  ASSERT_EQ(sha256_hex(whole), published.at("sha256").get<std::string>());

  auto answer = server.fetch("GET", "/files/blob.bin?status=503");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "");

  answer = server.fetch("GET", "/files/blob.bin?redirect=2&chunk=7");
  EXPECT_EQ(answer.status, 302);
  // Each redirect counts down and keeps the other modifiers: redirect=2 leads to redirect=1 with
  // chunk=7 still in place. fetch hands back the 302 itself instead of following it.
  EXPECT_EQ(answer.header("Location"), server.url() + "/files/blob.bin?chunk=7&redirect=1");
  answer = server.fetch("GET", "/files/blob.bin?redirect_to=http://127.0.0.1:9/elsewhere");
  EXPECT_EQ(answer.header("Location"), "http://127.0.0.1:9/elsewhere");

  // These change how the body is delivered, not what it holds, so each must yield the whole file
  // without an error of status.
  for (const std::string query :
       {"chunk=1000", "no_length=1", "no_length=close", "chunk=4096&no_length=1", "chunk=2000&pause_ms=5"}) {
    answer = server.fetch("GET", "/files/blob.bin?" + query);
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.body, whole) << query;
    // Content-Length must be missing exactly when the query contains no_length, and present
    // otherwise.
    EXPECT_EQ(answer.header("Content-Length").empty(), query.find("no_length") != std::string::npos) << query;
  }

  answer = server.fetch("GET", "/files/blob.bin?drop_after=1000");
  // The cut shows up as a transfer error, yet the 1000 bytes received before it are still in the
  // answer.
  EXPECT_NE(answer.error, "");
  EXPECT_EQ(answer.body, whole.substr(0, 1000));

  // A stalled body keeps the connection open: the client has to give up itself.
  answer = server.fetch("GET", "/files/blob.bin?stall_after=5000", "", {}, 1500ms);
  EXPECT_NE(answer.error, "");
  EXPECT_EQ(answer.body, whole.substr(0, 5000));

  // Read from the socket because the length is deliberately not a valid number, and the test has
  // to see the header exactly as it was written.
  const std::string raw = raw_exchange(server.port(), "/files/blob.bin?content_length=2,048");
  const auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // The line breaks on both sides make this match the complete header line and not a part of
  // another one.
  EXPECT_NE(raw.substr(0, head_end).find("\r\nContent-Length: 2,048\r\n"), std::string::npos);
  // Skips the four bytes of the blank line that ends the headers; all the rest is the body,
  // unaffected by the odd length.
  EXPECT_EQ(raw.substr(head_end + 4), whole);

  EXPECT_EQ(server.fetch("GET", "/files/missing.zip").status, 404);
  // %2F is an encoded slash, so the decoded name would climb out of the files folder. It must be
  // answered as a file that does not exist.
  EXPECT_EQ(server.fetch("GET", "/files/..%2Fetc%2Fpasswd").status, 404);
}

// The validators a resumed download names and the one range it asks for, alike in the
// library's answer and in the one the body modifiers write onto the connection.
TEST(MakerServer, RangesCarryTheValidatorsAndHonourIfRange) {
  TempDir data;
  // The data folder is chosen by the test so that it can reach the published file on disk, to read
  // its modification time and later to change it.
  MakerServer server({.extra_args = {"--data", data.path().string()}});
  const auto path = data.path() / "files" / "blob.bin";
  const Json published = server.control("POST", "/test/file", Json{{"name", "blob.bin"}, {"size", 300000}});
  const std::string whole = server.fetch("GET", "/files/blob.bin").body;
  ASSERT_EQ(sha256_hex(whole), published.at("sha256").get<std::string>());
  // The ETag is the first 16 hex digits of the file's SHA-256, in quotes. The quotes are part of
  // the value and are sent back in If-Range.
  const std::string etag = "\"" + sha256_hex(whole).substr(0, 16) + "\"";
  const std::string modified = http_date(path);

  struct Case {
    std::string range, if_range;
    int status;
    // The slice of the file expected as the body. For 416 both are 0, which gives an empty body
    // and a Content-Length of "0".
    std::size_t start, length;
  };
  const std::vector<Case> cases = {
      {"bytes=1000-", "", 206, 1000, 299000},
      {"bytes=1000-1999", "", 206, 1000, 1000},
      {"bytes=299999-", "", 206, 299999, 1},
      {"bytes=1000-999999", "", 206, 1000, 299000},  // the end is cut to the file's
      {"bytes=300000-", "", 416, 0, 0},
      {"bytes=abc", "", 200, 0, 300000},  // not a range: ignored
      {"bytes=5-1", "", 200, 0, 300000},
      {"bytes=-500", "", 200, 0, 300000},
      {"bytes=0-9,20-29", "", 200, 0, 300000},
      {"bytes=1000-", etag, 206, 1000, 299000},
      {"bytes=1000-", modified, 206, 1000, 299000},
      {"bytes=1000-", "\"0123456789abcdef\"", 200, 0, 300000},  // the client holds other bytes
      {"bytes=1000-", "W/" + etag, 200, 0, 300000},             // compared strongly
      {"bytes=300000-", "\"0123456789abcdef\"", 200, 0, 300000},
  };
  // All fourteen cases run twice, first plain and then with a chunked, paused body, and must give
  // the same headers both times.
  for (const std::string query : {"", "?chunk=65536&pause_ms=1"}) {
    for (const auto& c : cases) {
      std::vector<std::string> headers = {"Range: " + c.range};
      if (!c.if_range.empty()) headers.push_back("If-Range: " + c.if_range);
      const auto answer = server.fetch("GET", "/files/blob.bin" + query, "", headers);
      const std::string label = query + " " + c.range + " " + c.if_range;
      EXPECT_EQ(answer.status, c.status) << label;
      EXPECT_EQ(answer.error, "") << label;
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print up to 300000 bytes twice when it
      // fails.
      EXPECT_TRUE(answer.body == whole.substr(c.start, c.length)) << label;
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.length)) << label;
      // The end in Content-Range is inclusive: start 1000 and length 1000 give "bytes
      // 1000-1999/300000". A 416 names only the total, and for a 200 the header must be absent,
      // which reads as an empty string.
      const std::string range = c.status == 206 ? "bytes " + std::to_string(c.start) + "-" +
                                                      std::to_string(c.start + c.length - 1) + "/300000"
                                : c.status == 416 ? "bytes */300000"
                                                  : "";
      EXPECT_EQ(answer.header("Content-Range"), range) << label;
      EXPECT_EQ(answer.header("Accept-Ranges"), "bytes") << label;
      EXPECT_EQ(answer.header("ETag"), etag) << label;
      EXPECT_EQ(answer.header("Last-Modified"), modified) << label;
    }
  }

  // etag= changes the validator between two requests for the same bytes.
  auto answer = server.fetch("GET", "/files/blob.bin?etag=v2", "", {"Range: bytes=10-", "If-Range: \"v1\""});
  // The client's "v1" no longer matches "v2", so the range is dropped and the whole file is sent;
  // the next request names "v2" and gets its range.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("ETag"), "\"v2\"");
  EXPECT_TRUE(answer.body == whole);
  answer = server.fetch("GET", "/files/blob.bin?etag=v2", "", {"Range: bytes=10-", "If-Range: \"v2\""});
  EXPECT_EQ(answer.status, 206);
  EXPECT_TRUE(answer.body == whole.substr(10));

  // Plays a server without range support: it ignores the range and does not announce
  // Accept-Ranges, and the client has to cope with a 200 from the first byte.
  answer = server.fetch("GET", "/files/blob.bin?no_range=1", "", {"Range: bytes=10-"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Accept-Ranges"), "");
  EXPECT_TRUE(answer.body == whole);
  // The request log shows that the range did arrive, so the full answer was the server's choice
  // and not a header lost on the way.
  const Json last = server.last_request("/files/blob.bin");
  EXPECT_EQ(last.at("headers").at("range"), "bytes=10-");
  EXPECT_EQ(last.at("status"), 200);

  // The same name, size and bytes but one, changed behind the server's back: new validators.
  std::string changed = whole;
  // Flips the lowest bit of the last byte, so the size stays the same and only the contents can
  // give the change away.
  changed[299999] ^= 1;
  // The stream is a temporary that is closed at the end of this statement. The date must be set
  // after that, because writing the file would renew it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
  // Going back 49 hours makes the two dates differ even when the test publishes and changes the
  // file within the same second.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(49));
  // The old ETag must not be honoured: bytes from 1000 on of the new file would be joined to the
  // start of the old one.
  answer = server.fetch("GET", "/files/blob.bin", "", {"Range: bytes=1000-", "If-Range: " + etag});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("ETag"), "\"" + sha256_hex(changed).substr(0, 16) + "\"");
  EXPECT_EQ(answer.header("Last-Modified"), http_date(path));
  EXPECT_NE(http_date(path), modified);
  EXPECT_TRUE(answer.body == changed);
}

// Downloads cut on purpose, each resumed where it stopped.
TEST(MakerServer, CutDownloadsResumeWithARange) {
  MakerServer server;
  server.control("POST", "/test/file", Json{{"name", "cut.bin"}, {"size", 300000}});
  const std::string whole = server.fetch("GET", "/files/cut.bin").body;
  ASSERT_EQ(whole.size(), 300000u);
  // The cut at 70000 falls inside the second chunk (65536 + 4464), so it does not depend on chunk
  // borders.
  const std::string target = "/files/cut.bin?cut_first=70000&cut_times=2&chunk=65536&pause_ms=1";

  // The first two requests are each cut after 70000 bytes of their own body.
  auto answer = server.fetch("GET", target);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.error, "");
  EXPECT_TRUE(answer.body == whole.substr(0, 70000));
  const std::string etag = answer.header("ETag");
  answer = server.fetch("GET", target, "", {"Range: bytes=70000-", "If-Range: " + etag});
  EXPECT_EQ(answer.status, 206);
  EXPECT_NE(answer.error, "");
  // The cut counts from the start of the range, not of the file: the second answer covers bytes
  // 70000 to 139999, and the next resume therefore starts at 140000.
  EXPECT_TRUE(answer.body == whole.substr(70000, 70000));
  const Json last = server.last_request("/files/cut.bin");
  EXPECT_EQ(last.at("headers").at("if-range"), etag);
  EXPECT_EQ(last.at("status"), 206);
  // Both cuts are used up, so the remaining 160000 bytes arrive in full from the same address.
  answer = server.fetch("GET", target, "", {"Range: bytes=140000-", "If-Range: " + etag});
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.error, "");
  EXPECT_TRUE(answer.body == whole.substr(140000));

  // A reset counts afresh; one cut is the default.
  server.control("POST", "/test/reset");
  // The reset clears the count of cuts but keeps the published file, which is why it can be
  // fetched again without a new upload.
  answer = server.fetch("GET", "/files/cut.bin?cut_first=10");
  EXPECT_NE(answer.error, "");
  EXPECT_EQ(answer.body, whole.substr(0, 10));
  answer = server.fetch("GET", "/files/cut.bin?cut_first=10");
  EXPECT_EQ(answer.error, "");
  EXPECT_TRUE(answer.body == whole);
}

// Checks the controls that the other tests build on: planned answers, the log of requests, and
// replaced catalogues. The order of the requests matters, because they are counted further down.
TEST(MakerServer, NextAnswersRequestLogAndOverrides) {
  MakerServer server;
  server.next_answer("/v1/app", 500, "<html>down</html>", "text/html");
  auto answer = server.fetch("GET", "/v1/app");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "<html>down</html>");
  EXPECT_EQ(answer.header("Content-Type"), "text/html");
  EXPECT_EQ(server.last_request("/v1/app").at("status"), 500);
  EXPECT_EQ(server.fetch("GET", "/v1/app").status, 200) << "the override holds for one request";

  server.next_answer("/v1/app", 200, "", "application/json", "drop");
  answer = server.fetch("GET", "/v1/app");
  // Status 0 means that no HTTP answer arrived; the reason is then in the error text.
  EXPECT_EQ(answer.status, 0);
  EXPECT_NE(answer.error, "");
  EXPECT_TRUE(server.last_request("/v1/app").at("status").is_null()) << "no answer was sent";

  server.next_answer("/v1/app", 200, "", "application/json", "hang");
  // The server leaves this request unanswered, so the time limit of one second is what ends it.
  answer = server.fetch("GET", "/v1/app", "", {}, 1000ms);
  EXPECT_EQ(answer.status, 0);
  EXPECT_NE(answer.error, "");

  server.fetch("POST", "/v1/auth/start", R"({"email":"log@example.com"})",
               {"Content-Type: application/json"});
  // The planned 500, the normal 200, the dropped and the hanging request: those without an answer
  // are counted too.
  EXPECT_EQ(server.request_count("/v1/app"), 4);
  const Json last = server.last_request("/v1/auth/start");
  EXPECT_EQ(last.at("method"), "POST");
  EXPECT_EQ(last.at("body"), R"({"email":"log@example.com"})");
  EXPECT_EQ(last.at("headers").at("Content-Type"), "application/json");
  // A logged header can be looked up in the spelling it was sent with and in lower case.
  EXPECT_EQ(last.at("headers").at("content-type"), "application/json");
  EXPECT_TRUE(server.last_request("/v1/never").is_null());

  // Overrides are answered byte for byte, a key given twice included.
  const std::string catalogue = R"({"products": [{"id": "A", "id": "B", "releases": [{"size": 38.0}]}]})";
  // Sent as text because a Json object keeps one value for each key and would lose the second "id"
  // before it reached the server.
  server.control_text("POST", "/test/catalogue", catalogue);
  server.control_text("POST", "/test/app", R"({"releases": []})");
  EXPECT_EQ(
      server.fetch("GET", "/v1/products", "", {"Authorization: Bearer " + server.token_for("o@example.com")})
          .body,
      catalogue);
  EXPECT_EQ(server.fetch("GET", "/v1/app").body, R"({"releases": []})");

  server.control("POST", "/test/reset");
  // The reset empties the log and also drops the replaced answer, so the next request gets the
  // five built-in releases again.
  EXPECT_EQ(server.request_count("/v1/app"), 0);
  EXPECT_EQ(parse(server.fetch("GET", "/v1/app").body).at("releases").size(), 5u);
}

TEST(MakerServer, ArchiveControlWritesEntriesExactlyAsGiven) {
  MakerServer server;
  const Json published = server.control(
      "POST", "/test/archive",
      Json{{"name", "hostile.zip"},
           {"entries", Json::array({Json{{"path", "../escape.txt"}, {"data", "out"}},
                                    Json{{"path", "/tmp/absolute.txt"}, {"data", "abs"}},
                                    Json{{"path", "Fizz.vst3/"}, {"dir", true}},
                                    Json{{"path", "Fizz.vst3/bin"}, {"data_base64", "AAEC/w=="}},
                                    Json{{"path", "Fizz.vst3/link"}, {"symlink", "../../outside"}}})}});
  EXPECT_EQ(published.at("url"), server.url() + "/files/hostile.zip");
  const std::string bytes = server.fetch("GET", "/files/hostile.zip").body;
  EXPECT_EQ(sha256_hex(bytes), published.at("sha256").get<std::string>());
  const auto items = read_zip(bytes);
  // Five distinct paths for five given entries, so none was skipped, merged or renamed on the way
  // into the archive.
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(items.at("../escape.txt").data, "out");
  EXPECT_EQ(items.at("/tmp/absolute.txt").data, "abs");
  EXPECT_EQ(items.at("Fizz.vst3/").type, 'd');
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(items.at("Fizz.vst3/bin").data, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(items.at("Fizz.vst3/link").type, 'l');
  EXPECT_EQ(items.at("Fizz.vst3/link").data, "../../outside");

  // Entry paths are taken as given, but the name of the published file may not contain a folder.
  // The server refuses it, and control turns the refusal into an exception.
  EXPECT_THROW(
      server.control("POST", "/test/archive", Json{{"name", "../x.zip"}, {"entries", Json::array()}}),
      std::runtime_error);
  EXPECT_THROW(server.control("POST", "/test/file", Json{{"name", "a/b"}, {"data", "x"}}),
               std::runtime_error);
}

// Checks an Ed25519 signature given as hex. It has 64 bytes and so 128 digits; another length or
// text that is not hex counts as not valid and does not throw.
bool verifies(EVP_PKEY* key, const std::string& hex, const std::string& message) {
  const auto signature = core::from_hex(hex);
  if (hex.size() != 128 || !signature) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null, and OpenSSL takes the message
  // in a single call. Only a result of 1 means valid: a mismatch gives 0, and other failures may
  // be negative.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

TEST(MakerServer, ServesASignedUpdateImageOfTheGivenBundle) {
  TempDir dir;
  // The test holds both halves of the pair: the server signs with the key from the file, and the
  // signatures are checked against this object. It belongs to the test and is freed after its last
  // use.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(key, nullptr);
  const auto key_file = dir.path() / "app-key.pem";
  FILE* out = std::fopen(key_file.c_str(), "wb");
  // Written without a cipher or a passphrase. The file has to be closed before the server starts,
  // or buffered bytes of the key could be missing when it is read.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  const auto bundle = dir.path() / "image" / "Vessik Plugins Manager.app";
  write_file(bundle / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleShortVersionString</key><string>0.7.1</string>"
             "<key>CFBundleExecutable</key><string>vessik-plugins-manager</string></dict></plist>\n");
  write_file(bundle / "Contents/MacOS/vessik-plugins-manager", "#!/bin/sh\n");
  // The server is given the folder around the bundle, so this link beside the bundle must appear
  // in the image as a link.
  std::filesystem::create_symlink("Vessik Plugins Manager.app", dir.path() / "image" / "Applications");

  MakerServer server(
      {.extra_args = {"--app-key", key_file.string(), "--app-bundle", (dir.path() / "image").string()}});
  const Json releases = parse(server.fetch("GET", "/v1/app").body).at("releases");
  std::set<std::string> versions;
  for (const auto& release : releases) {
    const std::string version = release.at("version");
    const std::string platform = release.at("platform");
    // Version and platform together, because 0.4.9 and 0.7.1 are each published for two platforms.
    // The set is compared as a whole at the end, which also shows that the loop met each expected
    // release.
    versions.insert(version + " " + platform);
    const std::string image = server.fetch("GET", release.at("url").get<std::string>()).body;
    const std::string sha256 = release.at("sha256");
    EXPECT_EQ(sha256_hex(image), sha256);
    const auto items = read_zip(image);
    ASSERT_TRUE(items.contains("Vessik Plugins Manager.app/Contents/Info.plist")) << version;
    // Only this version is built from the bundle given above; the older ones hold contents of the
    // server's own under the same bundle name.
    if (version == "0.7.1") {
      EXPECT_EQ(release.at("url"),
                server.url() + (platform == "macos" ? "/files/app-0.7.1.zip" : "/files/app-0.7.1-linux.zip"));
      EXPECT_EQ(items.at("Applications").type, 'l');
      EXPECT_EQ(items.at("Vessik Plugins Manager.app/Contents/MacOS/vessik-plugins-manager").data,
                "#!/bin/sh\n");
    }

    // The signature covers "vessik-app-1:<version>:<platform>:<sha256>".
    EXPECT_TRUE(
        verifies(key, release.at("signature"), "vessik-app-1:" + version + ":" + platform + ":" + sha256))
        << version;
  }
  const Json signed_text = server.control("POST", "/test/sign", Json{{"message", "any text"}});
  EXPECT_TRUE(verifies(key, signed_text.at("signature"), "any text"));
  EVP_PKEY_free(key);
  // Both platforms' newest release carries the given bundle.
  EXPECT_EQ(versions, (std::set<std::string>{"0.4.9 linux", "0.4.9 macos", "0.5.0 windows", "0.7.1 linux",
                                             "0.7.1 macos"}));
}

TEST(MakerServer, TlsServerWithItsOwnCertificate) {
  MakerServer server({.tls = true, .extra_args = {}});
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));
  // fetch accepts the server's own certificate, which is why this request succeeds while the
  // checking client below fails.
  const auto answer = server.fetch("GET", "/v1/app");
  EXPECT_EQ(answer.status, 200);
  const Json releases = parse(answer.body).at("releases");
  EXPECT_TRUE(releases.at(0).at("url").get<std::string>().starts_with(server.url() + "/files/"));
  EXPECT_NE(server.console().find("certificate "), std::string::npos);

  // A client that checks certificates refuses it.
  core::CurlEasy curl;
  ASSERT_TRUE(curl);
  core::set_common_options(curl);
  curl_easy_setopt(curl.get(), CURLOPT_URL, (server.url() + "/v1/app").c_str());
  // Takes and discards the body; returning less than size * count would make libcurl report a
  // write error. The plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  EXPECT_EQ(curl.perform(), CURLE_PEER_FAILED_VERIFICATION);
}

TEST(MakerServer, StopsWithAStalledDownloadOpenAndRemovesItsData) {
  TempDir tmp;
  // Set before the server starts, so that its temporary folder lands inside this one, where the
  // test can look for leftovers.
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // Declared outside the block because the thread has to outlive the server: its request is still
  // open when the server is destroyed.
  std::thread client;
  {
    MakerServer server;
    server.control("POST", "/test/file", Json{{"name", "slow.bin"}, {"size", 100000}});
    // The server stops once it is in the middle of the answer.
    std::promise<void> answering;
    client = std::thread([port = server.port(), &answering] {
      // set_value may be called only once on a promise and throws the second time, so this records
      // whether the callback has already done it.
      bool told = false;
      const auto tell = [&] {
        told = true;
        answering.set_value();
      };
      // The body stalls after 10 bytes. The long limit keeps the client connected, so it is the
      // server that has to end the exchange.
      raw_exchange(port, "/files/slow.bin?stall_after=10", 60s, tell);
      if (!told) answering.set_value();  // no answer at all: stop waiting rather than hang
    });
    // Waits until the first bytes have reached the client. Leaving the block then destroys the
    // server in the middle of its answer, which is the case under test.
    answering.get_future().wait();
  }
  client.join();
  std::string left;
  // Collects the relative paths of whatever remains, so a failure names the leftover files and
  // folders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
    left += " " + entry.path().lexically_relative(tmp.path()).string();
  }
  EXPECT_EQ(left, "") << "the server's temporary data folder is gone";
}

}  // namespace
}  // namespace vpm::test
