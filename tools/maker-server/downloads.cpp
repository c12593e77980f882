#include "downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "connection.hpp"
#include "core/fd.hpp"
#include "http_answers.hpp"
#include "stop.hpp"

namespace vpm::maker {
namespace {

constexpr std::size_t default_piece = 64 * 1024;

struct OpenFile {
  core::Fd fd;
  std::uint64_t size = 0;
};

std::optional<std::uint64_t> number_param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  const std::string text = req.get_param_value(name);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string content_type_of(const std::string& name) {
  return name.ends_with(".zip") ? "application/zip" : "application/octet-stream";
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

void serve_plain(std::shared_ptr<OpenFile> file, const std::string& content_type, httplib::Response& res) {
  res.status = 200;
  if (file->size == 0) {
    res.set_content("", content_type);
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(file->size), content_type,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, default_piece));
        const ssize_t n = pread(file->fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buffer.data(), static_cast<std::size_t>(n));
      },
      [file](bool) {});
}

// Writes the answer straight onto the connection, then ends it as the modifiers say.
void serve_raw(const httplib::Request& req, httplib::Response& res, const OpenFile& file,
               const std::string& content_type) {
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

  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\n";
  if (req.has_param("content_length")) {
    head += "Content-Length: " + req.get_param_value("content_length") + "\r\n";
  } else if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!no_length) {
    head += "Content-Length: " + std::to_string(file.size) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";

  std::uint64_t limit = file.size;
  if (stall_after) limit = std::min(limit, *stall_after);
  if (drop_after) limit = std::min(limit, *drop_after);
  const std::size_t piece = chunk && *chunk > 0 ? static_cast<std::size_t>(*chunk) : default_piece;
  std::vector<char> buffer(std::min<std::size_t>(piece, 1 << 20));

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
      const ssize_t n = pread(file.fd.get(), buffer.data(), want, static_cast<off_t>(offset));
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

  if (sent && stall_after && *stall_after < file.size) {
    connection->wait_until_closed();
    connection->drop();
  } else if (!sent || (drop_after && *drop_after < file.size)) {
    connection->drop();
  } else {
    if (chunked) connection->write_all("0\r\n\r\n");
    connection->finish();
  }
  // The connection is shut: whatever the library writes after this goes nowhere.
  res.status = 200;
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
  const std::string content_type = content_type_of(name);

  if (!site.modifiers) {
    serve_plain(std::move(file), content_type, res);
    return;
  }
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
  for (const char* raw : {"content_length", "no_length", "stall_after", "drop_after", "chunk", "pause_ms"}) {
    if (req.has_param(raw)) {
      serve_raw(req, res, *file, content_type);
      return;
    }
  }
  serve_plain(std::move(file), content_type, res);
}

}  // namespace vpm::maker
