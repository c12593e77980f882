/*
 * Serves the /test/ addresses: a table maps each path to its method and handler, and the handlers
 * read or change the shared Site, that is its sign-in data, its queued answers and overrides, and
 * the folder behind /files/. Handlers that publish a file write it first, then record its digest
 * and answer with its address, digest and size. Answers queued through /test/next come back later
 * through apply_next_answer, which the dispatcher calls in place of the normal handling. The
 * dispatcher has by then checked that the controls are on and the caller is local.
 */
#include "test_controls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "connection.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "digest.hpp"
#include "http_answers.hpp"
#include "random.hpp"
#include "support/zip_writer.hpp"

namespace vpm::maker {
namespace {

using Handler = std::function<void(Site&, const httplib::Request&, httplib::Response&)>;

// Accepts the standard and the URL-safe alphabet, and skips padding, spaces and line breaks
// wherever they stand. Bits left over at the end are dropped without a check: "TWE=" carries 18
// bits, gives the two bytes "Ma" and leaves 2. Any other character makes the whole text invalid.
std::optional<std::string> decode_base64(std::string_view text) {
  static const auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    const int value = value_of(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // count is the number of bits not yet written out. It goes 6, 12, 10, 8 over four characters,
    // less 8 after each byte, so at most one byte is due per character. Older bits stay in `bits`,
    // and the mask removes them.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

void answer_published(Site& site, const std::string& name, const FileFacts& facts, httplib::Response& res) {
  // Its downloads are named by this digest: a large file is not read again for them.
  site.digests.remember(site.files_dir / name, facts.sha256);
  answer_json(
      res, Json{{"url", site.base_url + "/files/" + name}, {"sha256", facts.sha256}, {"size", facts.size}});
}

// For files whose writer returned no digest: reads the file back for its facts, so it must run
// after the write has finished.
void answer_published(Site& site, const std::string& name, httplib::Response& res) {
  auto facts = file_facts(site.files_dir / name);
  if (!facts) return answer_error(res, 500, facts.error());
  answer_published(site, name, *facts, res);
}

void code(Site& site, const httplib::Request& req, httplib::Response& res) {
  auto found = site.auth.last_code(req.get_param_value("email"));
  if (!found) return answer_error(res, 404, "no code for this address");
  answer_json(res, Json{{"code", *found}});
}

void token(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!body || !body->contains("email") || !body->at("email").is_string()) {
    return answer_error(res, 400, "email is missing");
  }
  // Issues the token straight from the address, without asking for a sign-in code.
  answer_json(res, Json{{"token", site.auth.issue_token(body->at("email").get<std::string>())}});
}

void requests(Site& site, const httplib::Request& req, httplib::Response& res) {
  answer_json(res, site.test.requests(req.get_param_value("path")));
}

void next(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!body || !body->contains("path") || !body->at("path").is_string()) {
    return answer_error(res, 400, "path is missing");
  }
  // Members missing from the request keep the defaults of NextAnswer. The answer is queued only
  // after all checks, so a refused request leaves the queue as it was.
  NextAnswer answer;
  if (body->contains("status")) {
    if (!body->at("status").is_number_integer()) return answer_error(res, 400, "status is no integer");
    answer.status = body->at("status").get<int>();
  }
  if (body->contains("body")) {
    const Json& given = body->at("body");
    // A string is sent as its bare text, which allows bodies that are no valid JSON; any other
    // value is serialised. "oops" goes out without quotes, {"a": 1} as {"a":1}.
    answer.body = given.is_string() ? given.get<std::string>() : core::dump_compact(given);
  }
  answer.content_type = core::text_member(*body, "content_type", answer.content_type);
  answer.mode = core::text_member(*body, "mode", answer.mode);
  if (answer.mode != "answer" && answer.mode != "hang" && answer.mode != "drop") {
    return answer_error(res, 400, "mode is one of answer, hang, drop");
  }
  site.test.push_next(body->at("path").get<std::string>(), std::move(answer));
  answer_json(res, Json::object());
}

void catalogue(Site& site, const httplib::Request& req, httplib::Response& res) {
  // Stored unparsed, so a test can also plant a broken catalogue.
  site.test.set_catalogue(req.body);
  answer_json(res, Json::object());
}

void app(Site& site, const httplib::Request& req, httplib::Response& res) {
  site.test.set_app(req.body);
  answer_json(res, Json::object());
}

void archive(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!body) return answer_error(res, 400, "the body is no JSON object");
  const std::string name = core::text_member(*body, "name");
  // Has to come before the name is joined to files_dir: joining an absolute path would replace the
  // folder altogether.
  if (!valid_file_name(name)) return answer_error(res, 400, "name must be one file name");
  if (!body->contains("entries") || !body->at("entries").is_array()) {
    return answer_error(res, 400, "entries must be an array");
  }
  // All entries are read before anything is written, so a bad one leaves an earlier archive of
  // that name untouched.
  std::vector<test::ZipEntry> entries;
  for (const auto& item : body->at("entries")) {
    if (!item.is_object() || !item.contains("path") || !item.at("path").is_string()) {
      return answer_error(res, 400, "every entry needs a path");
    }
    test::ZipEntry entry;
    entry.path = item.at("path").get<std::string>();
    // The first match decides the kind: symlink, then a true dir, then data_base64, then data. An
    // entry with "dir": false therefore becomes a file.
    if (item.contains("symlink") && item.at("symlink").is_string()) {
      entry.kind = test::ZipEntry::Kind::symlink;
      entry.target = item.at("symlink").get<std::string>();
    } else if (item.contains("dir") && item.at("dir").is_boolean() && item.at("dir").get<bool>()) {
      entry.kind = test::ZipEntry::Kind::folder;
    } else if (item.contains("data_base64")) {
      auto data = decode_base64(core::text_member(item, "data_base64"));
      if (!data) return answer_error(res, 400, "data_base64 is no base64");
      entry.data = std::move(*data);
    } else {
      entry.data = core::text_member(item, "data");
    }
    // JSON has no octal numbers: permissions 0755 arrive as 493. A negative number or a string is
    // passed over, and the entry keeps its default mode.
    if (item.contains("mode") && item.at("mode").is_number_unsigned())
      entry.mode = item.at("mode").get<unsigned>();
    entries.push_back(std::move(entry));
  }
  if (auto written = test::write_zip(site.files_dir / name, entries, 1735689600); !written) {
    return answer_error(res, 500, written.error());
  }
  answer_published(site, name, res);
}

// Writes `size` pseudo-random bytes, digesting them on the way (a large file is not read twice).
std::expected<FileFacts, std::string> write_generated(const std::filesystem::path& out, std::uint64_t size,
                                                      std::uint64_t seed) {
  // Written beside the target and renamed at the end, so a download of the final name meets the
  // old file or the complete new one. Being in the same folder keeps the rename on one file
  // system.
  const std::filesystem::path partial = out.string() + ".partial";
  core::Fd fd(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected("cannot write " + core::path_text(out) + ": " + core::last_os_error_text());
  ByteStream stream(seed);
  core::Sha256 digest;
  // The block size is a multiple of 8, so only the last block can end inside a generator word.
  // With the same seed, a shorter file is thus a prefix of a longer one.
  std::vector<char> buffer(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    // A size of 2500000 gives two blocks of 1048576 bytes and one of 402848. Size 0 skips the loop
    // and publishes an empty file.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    stream.fill(std::span(buffer.data(), n));
    digest.update(std::string_view(buffer.data(), n));
    // write() may take fewer bytes than offered; the loop goes on from where it stopped.
    for (std::size_t written = 0; written < n;) {
      const ssize_t w = write(fd.get(), buffer.data() + written, n - written);
      if (w < 0)
        return std::unexpected("cannot write " + core::path_text(out) + ": " + core::last_os_error_text());
      written += static_cast<std::size_t>(w);
    }
    done += n;
  }
  // Some file systems report a failed write only on close, so this is checked before the rename
  // makes the file visible.
  if (fd.close() != 0)
    return std::unexpected("cannot write " + core::path_text(out) + ": " + core::last_os_error_text());
  std::error_code error;
  // The overload with an error code does not throw, so the failure reaches the caller as text like
  // the others.
  std::filesystem::rename(partial, out, error);
  if (error)
    return std::unexpected("cannot write " + core::path_text(out) + ": " + core::os_error_text(error));
  return FileFacts{digest.hex(), size};
}

// Takes the same route through a partial file as write_generated, but computes no digest; its
// caller lets answer_published read the file back.
std::expected<void, std::string> write_bytes(const std::filesystem::path& out, const std::string& bytes) {
  const std::filesystem::path partial = out.string() + ".partial";
  core::Fd fd(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected("cannot write " + core::path_text(out) + ": " + core::last_os_error_text());
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t w = write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (w < 0)
      return std::unexpected("cannot write " + core::path_text(out) + ": " + core::last_os_error_text());
    written += static_cast<std::size_t>(w);
  }
  fd.reset();
  std::error_code error;
  std::filesystem::rename(partial, out, error);
  if (error)
    return std::unexpected("cannot write " + core::path_text(out) + ": " + core::os_error_text(error));
  return {};
}

void file(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!body) return answer_error(res, 400, "the body is no JSON object");
  const std::string name = core::text_member(*body, "name");
  if (!valid_file_name(name)) return answer_error(res, 400, "name must be one file name");
  const auto out = site.files_dir / name;
  // A size takes precedence: data and data_base64 are then ignored and the content is generated.
  if (body->contains("size")) {
    std::uint64_t size = 0;
    if (!core::json_u64(body->at("size"), size)) return answer_error(res, 400, "size is no byte count");
    std::uint64_t seed = 0;
    // The seed comes from the name alone, so the same name and size give the same bytes in every
    // run. For "ab" it is 97 * 131 + 98 = 12805. Long names wrap around, which is well defined for
    // unsigned numbers, and the cast keeps bytes above 127 from counting as negative.
    for (const char c : name) seed = seed * 131 + static_cast<unsigned char>(c);
    auto facts = write_generated(out, size, seed);
    if (!facts) return answer_error(res, 500, facts.error());
    return answer_published(site, name, *facts, res);
  }
  // Starts out as success; one of the two branches below always replaces it.
  std::expected<void, std::string> written;
  if (body->contains("data_base64")) {
    auto data = decode_base64(core::text_member(*body, "data_base64"));
    if (!data) return answer_error(res, 400, "data_base64 is no base64");
    written = write_bytes(out, *data);
  } else {
    written = write_bytes(out, core::text_member(*body, "data"));
  }
  if (!written) return answer_error(res, 500, written.error());
  answer_published(site, name, res);
}

void sign(Site& site, const httplib::Request& req, httplib::Response& res) {
  if (!site.signer) return answer_error(res, 400, "the server has no app key (--app-key)");
  const auto body = json_body(req);
  if (!body || !body->contains("message") || !body->at("message").is_string()) {
    return answer_error(res, 400, "message is missing");
  }
  answer_json(res, Json{{"signature", site.signer->sign_hex(body->at("message").get<std::string>())}});
}

void reset(Site& site, const httplib::Request&, httplib::Response& res) {
  // Only the test state is reset here; the handler leaves issued tokens and published files alone.
  site.test.reset();
  answer_json(res, Json::object());
}

const std::map<std::string, std::pair<const char*, Handler>>& controls() {
  // Built on the first call. Initialisation of a local static is thread-safe, which matters
  // because every connection runs on its own thread; afterwards the table is only read.
  static const std::map<std::string, std::pair<const char*, Handler>> table = {
      {"/test/code", {"GET", code}},
      {"/test/token", {"POST", token}},
      {"/test/requests", {"GET", requests}},
      {"/test/next", {"POST", next}},
      {"/test/catalogue", {"POST", catalogue}},
      {"/test/app", {"POST", app}},
      {"/test/archive", {"POST", archive}},
      {"/test/file", {"POST", file}},
      {"/test/sign", {"POST", sign}},
      {"/test/reset", {"POST", reset}},
  };
  return table;
}

}  // namespace

void handle_test_control(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto found = controls().find(req.path);
  if (found == controls().end()) return answer_error(res, 404, "no such test control");
  // An unknown path has already got 404, so 405 means that the control exists but wants its other
  // method.
  if (req.method != found->second.first) return answer_error(res, 405, "method not allowed");
  found->second.second(site, req, res);
}

void apply_next_answer(const NextAnswer& answer, const httplib::Request& req, httplib::Response& res) {
  if (answer.mode == "answer") return answer_raw(res, answer.status, answer.body, answer.content_type);
  auto connection = Connection::of(req);
  if (!connection) return answer_error(res, 500, "cannot reach the connection");
  // "hang" holds this connection's thread until the wait ends and then falls through to the drop;
  // "drop" goes there at once. The mode was checked when the answer was queued, so no fourth case
  // arrives here.
  if (answer.mode == "hang") connection->wait_until_closed();
  connection->drop();
  res.status = 200;
}

}  // namespace vpm::maker
