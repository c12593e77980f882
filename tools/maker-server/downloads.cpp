#include "downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "connection.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "http_answers.hpp"
#include "stop.hpp"

namespace vpm::maker {
namespace {

constexpr std::size_t default_piece = 64 * 1024;

struct OpenFile {
  core::Fd fd;
  std::uint64_t size = 0;
};

// The part of the file an answer carries.
struct Body {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool partial = false;  // one range of it: 206
};

// What an answer with the file says before its bytes.
struct FileAnswer {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // validators, Accept-Ranges, Content-Range
  Body body;
  int status() const { return body.partial ? 206 : 200; }
};

// The texts a client keeps to ask for the rest of these bytes later (If-Range).
struct Validators {
  std::string etag;  // quotes included, as sent and compared
  std::string last_modified;
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> number_param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  return number(req.get_param_value(name));
}

std::string content_type_of(const std::string& name) {
  return name.ends_with(".zip") ? "application/zip" : "application/octet-stream";
}

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string http_date(std::time_t when) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&when, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// An entity tag's text may hold no quote, space or control character.
bool valid_etag_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == '"' || byte >= 0x7f) return false;
  }
  return true;
}

// The first 16 hex digits of the file's SHA-256, or the `etag` modifier's text.
std::expected<Validators, std::string> validators_of(const DownloadSite& site, const httplib::Request& req,
                                                     const std::string& name, const OpenFile& file,
                                                     const struct stat& st) {
  Validators out;
  out.last_modified = http_date(st.st_mtim.tv_sec);
  if (site.test != nullptr && req.has_param("etag")) {
    out.etag = "\"" + req.get_param_value("etag") + "\"";
    return out;
  }
  auto digest = site.digests->digest(name, file.fd.get(), st);
  if (!digest) return std::unexpected(digest.error());
  out.etag = "\"" + digest->substr(0, 16) + "\"";
  return out;
}

// One range: "bytes=N-" (to the end) or "bytes=N-M" with N <= M.
struct WantedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// Any other form (the suffix "bytes=-N", several ranges, text that is no range) is
// nothing: the header is then ignored and the whole file sent.
std::optional<WantedRange> parse_range(std::string_view text) {
  constexpr std::string_view unit = "bytes=";
  if (text.size() < unit.size() || core::ascii_lower(std::string(text.substr(0, unit.size()))) != unit) {
    return std::nullopt;
  }
  text.remove_prefix(unit.size());
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(text.substr(0, dash));
  if (!first) return std::nullopt;
  const std::string_view rest = text.substr(dash + 1);
  if (rest.empty()) return WantedRange{*first, std::nullopt};
  const auto last = number(rest);
  if (!last || *last < *first) return std::nullopt;
  return WantedRange{*first, *last};
}

// The bytes to send for this request: the range asked for while it still names
// these bytes, else the whole file. Nothing when the range starts at or past the end.
std::optional<Body> body_for(const httplib::Request& req, std::uint64_t size, const Validators& validators,
                             bool ranges) {
  const Body whole{0, size, false};
  if (!ranges || req.method != "GET" || req.get_header_value_count("Range") != 1) return whole;
  const auto wanted = parse_range(req.get_header_value("Range"));
  if (!wanted) return whole;
  if (req.has_header("If-Range")) {
    // The client holds bytes of another file: it gets this one whole.
    const std::string kept = req.get_header_value("If-Range");
    if (kept != validators.etag && kept != validators.last_modified) return whole;
  }
  if (wanted->first >= size) return std::nullopt;
  const std::uint64_t last = std::min(wanted->last.value_or(size - 1), size - 1);
  return Body{wanted->first, last - wanted->first + 1, true};
}

// The request's own address with `redirect` counted down by one (dropped at zero).
std::string next_hop(const DownloadSite& site, const httplib::Request& req, std::uint64_t remaining) {
  const std::string& target = req.target;
  const auto question = target.find('?');
  std::string out = site.base_url + target.substr(0, question);
  std::vector<std::string> params;
  if (question != std::string::npos) {
    std::string_view query(target.c_str() + question + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      if (!part.starts_with("redirect=") && !part.empty()) params.emplace_back(part);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (remaining > 0) params.push_back("redirect=" + std::to_string(remaining));
  for (std::size_t i = 0; i < params.size(); ++i) out += (i == 0 ? "?" : "&") + params[i];
  return out;
}

void serve_plain(std::shared_ptr<OpenFile> file, const FileAnswer& answer, httplib::Response& res) {
  res.status = answer.status();
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.body.length == 0) {
    res.set_content("", answer.content_type);
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(answer.body.length), answer.content_type,
      [file, start = answer.body.start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, default_piece));
        const ssize_t n =
            pread(file->fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(start + offset));
        if (n <= 0) return false;
        return sink.write(buffer.data(), static_cast<std::size_t>(n));
      },
      [file](bool) {});
}

// Writes the answer straight onto the connection, then ends it as the modifiers say;
// `cut` ends it after that many bytes of the body.
void serve_raw(const DownloadSite& site, const httplib::Request& req, httplib::Response& res,
               const OpenFile& file, const FileAnswer& answer, std::optional<std::uint64_t> cut) {
  auto connection = Connection::of(req);
  if (!connection) {
    answer_error(res, 500, "cannot reach the connection");
    return;
  }
  const auto stall_after = number_param(req, "stall_after");
  const auto drop_after = number_param(req, "drop_after");
  const auto chunk = number_param(req, "chunk");
  const auto pause_ms = number_param(req, "pause_ms");
  const bool no_length = req.has_param("no_length");
  const bool chunked = no_length && req.get_param_value("no_length") != "close";
  const Body& body = answer.body;

  std::string head = body.partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: " + answer.content_type + "\r\n";
  if (req.has_param("content_length")) {
    head += "Content-Length: " + req.get_param_value("content_length") + "\r\n";
  } else if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!no_length) {
    head += "Content-Length: " + std::to_string(body.length) + "\r\n";
  }
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";

  // Whichever ends the body first: a stall holds the connection, a drop or cut closes it.
  constexpr auto never = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t drop_at = std::min(drop_after.value_or(never), cut.value_or(never));
  const bool stalls = stall_after && *stall_after < body.length && *stall_after <= drop_at;
  const bool drops = !stalls && drop_at < body.length;
  const std::uint64_t limit = std::min({body.length, stall_after.value_or(never), drop_at});
  const std::size_t piece = chunk && *chunk > 0 ? static_cast<std::size_t>(*chunk) : default_piece;
  std::vector<char> buffer(std::min<std::size_t>(piece, 1 << 20));

  if (site.answering) site.answering(answer.status());
  bool sent = connection->write_all(head);
  for (std::uint64_t offset = 0; sent && offset < limit && !stop_requested();) {
    std::uint64_t left = std::min<std::uint64_t>(piece, limit - offset);
    if (chunked) {
      char size_text[32];
      const auto end = std::to_chars(size_text, size_text + sizeof size_text, left, 16).ptr;
      sent = connection->write_all(std::string(size_text, end) + "\r\n");
    }
    while (sent && left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const ssize_t n = pread(file.fd.get(), buffer.data(), want, static_cast<off_t>(body.start + offset));
      if (n <= 0) {
        sent = false;
        break;
      }
      sent = connection->write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      offset += static_cast<std::uint64_t>(n);
      left -= static_cast<std::uint64_t>(n);
    }
    if (sent && chunked) sent = connection->write_all("\r\n");
    // A paced download: the client sees each piece arrive on its own.
    if (sent && pause_ms && *pause_ms > 0 && offset < limit) {
      wait_for_stop(std::chrono::milliseconds(*pause_ms));
    }
  }

  if (sent && stalls) {
    connection->wait_until_closed();
    connection->drop();
  } else if (!sent || drops) {
    connection->drop();
  } else {
    if (chunked) connection->write_all("0\r\n\r\n");
    connection->finish();
  }
  // The connection is shut: whatever the library writes after this goes nowhere.
  res.status = answer.status();
}

}  // namespace

bool valid_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void serve_download(const DownloadSite& site, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.path.substr(std::string_view("/files/").size());
  auto file = std::make_shared<OpenFile>();
  struct stat st {};
  if (valid_file_name(name)) file->fd.reset(open((site.files_dir / name).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->fd || fstat(file->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    answer_error(res, 404, "no such file");
    return;
  }
  file->size = static_cast<std::uint64_t>(st.st_size);
  const bool modifiers = site.test != nullptr;

  if (modifiers) {
    if (req.has_param("redirect_to")) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("redirect_to"));
      return;
    }
    if (const auto hops = number_param(req, "redirect"); hops && *hops > 0) {
      res.status = 302;
      res.set_header("Location", next_hop(site, req, *hops - 1));
      return;
    }
    if (const auto status = number_param(req, "status")) {
      res.status = static_cast<int>(*status);
      return;
    }
    if (req.has_param("etag") && !valid_etag_text(req.get_param_value("etag"))) {
      answer_error(res, 400, "etag must be printable ASCII without quotes or spaces");
      return;
    }
  }

  const auto validators = validators_of(site, req, name, *file, st);
  if (!validators) {
    answer_error(res, 500, validators.error());
    return;
  }
  const bool ranges = !(modifiers && req.has_param("no_range"));
  FileAnswer answer;
  answer.content_type = content_type_of(name);
  if (ranges) {
    answer.headers.emplace_back("Accept-Ranges", "bytes");
  } else if (req.method == "HEAD") {
    // Said outright: the library itself would announce ranges in the answer to HEAD.
    answer.headers.emplace_back("Accept-Ranges", "none");
  }
  answer.headers.emplace_back("ETag", validators->etag);
  answer.headers.emplace_back("Last-Modified", validators->last_modified);
  // A release file never changes under its name: caches and mirrors may keep it.
  answer.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");

  const auto body = body_for(req, file->size, *validators, ranges);
  if (!body) {
    res.status = 416;
    for (const auto& [header, value] : answer.headers) res.set_header(header, value);
    res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
    return;
  }
  answer.body = *body;
  if (body->partial) {
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(body->start) + "-" +
                                                     std::to_string(body->start + body->length - 1) + "/" +
                                                     std::to_string(file->size));
  }
  if (!modifiers) {
    serve_plain(std::move(file), answer, res);
    return;
  }

  std::optional<std::uint64_t> cut;
  if (const auto at = number_param(req, "cut_first"); at && req.method == "GET") {
    if (site.test->take_cut(req.path, number_param(req, "cut_times").value_or(1))) cut = *at;
  }
  bool raw = cut.has_value();
  for (const char* modifier :
       {"content_length", "no_length", "stall_after", "drop_after", "chunk", "pause_ms"}) {
    raw = raw || req.has_param(modifier);
  }
  if (raw) {
    serve_raw(site, req, res, *file, answer, cut);
  } else {
    serve_plain(std::move(file), answer, res);
  }
}

}  // namespace vpm::maker
