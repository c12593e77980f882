#include "manager/transfer/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ca_bundle.hpp"
#include "core/curl.hpp"
#include "core/fd.hpp"
#include "core/limits.hpp"
#include "core/os_error.hpp"
#include "core/proxy.hpp"
#include "core/retry.hpp"
#include "core/text.hpp"
#include "manager/transfer/hash_pipe.hpp"
#include "manager/transfer/kept_download.hpp"

namespace vpm::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer is the one transfer buffer: each read asks for up to this
// much, and the pieces handed to the write callback point into it.
constexpr long kBufferSize = 65536;
constexpr int kMaxRedirects = 5;
// The file is written this much at a time: into the page cache here, writes of 64 KiB
// took half the system time of 16 KiB ones and a quarter of 256 KiB ones.
constexpr std::size_t kWriteBytes = std::size_t{64} << 10;
// A body slower than this for the whole read limit counts as stalled: a server that
// trickles a byte now and then must not hold a download open for ever.
constexpr std::uint64_t kFloorBytesPerSecond = 1024;

// "+2048" counts as 2048; anything but an optional plus sign and digits, or a value
// beyond 64 bits, gives nothing.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view strip_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

bool name_is(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && core::ascii_lower(name) == wanted;
}

bool followed(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect names, resolved against the one that answered it; nothing
// when it does not make an address.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::optional<std::string> result;
  char* text = nullptr;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    result = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return result;
}

bool http_address(std::string_view url) {
  const auto scheme = core::ascii_lower(url.substr(0, url.find(':')));
  return scheme == "http" || scheme == "https";
}

// The first byte a "Content-Range: bytes N-M/T" names, and T when given.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
  text = strip_blanks(text);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_length(text.substr(0, dash));
  if (!first) return std::nullopt;
  ContentRange range{*first, parse_length(text.substr(slash + 1))};
  return range;
}

class Download {
 public:
  Download(const model::Release& release, const std::filesystem::path& destination, const Progress& progress,
           const CancelFlag* cancel)
      : release_(release), destination_(destination), progress_(progress), cancel_(cancel) {}

  Result<void> run();

 private:
  // How one request ended.
  struct Outcome {
    Result<void> result;
    bool transient = false;
  };

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_tick(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  std::size_t header(std::string_view line);
  std::size_t body(const char* data, std::size_t size);
  int tick(curl_off_t dlnow, curl_off_t ulnow);

  void set_up();
  Outcome attempt();
  Outcome fetch();
  void start_request();
  bool begin_body();
  bool open_file(int mode);
  bool restart_file();
  bool write_all(const char* data, std::size_t size);
  bool cancelled() const { return cancel_ != nullptr && cancel_->cancelled(); }
  Clock::time_point stall_deadline() const { return progress_mark_ + core::limits().stall; }
  void count_progress(std::uint64_t bytes);
  void adopt_kept();
  void keep_what_arrived();
  std::string failed(std::string_view description) const;
  Error unreachable(std::string_view description) const {
    return {FailureKind::unreachable, failed(description)};
  }

  const model::Release& release_;
  const std::filesystem::path& destination_;
  const Progress& progress_;
  const CancelFlag* cancel_;

  core::CurlEasy curl_;
  core::CurlHeaders request_headers_;
  // Hashes on a second core while the next bytes arrive, and writes the file in its
  // buffers' size.
  std::optional<HashPipe> digest_;
  core::Fd fd_;

  // What the file holds so far (over every request) and the validator the server gave
  // for those bytes; a later request asks only for the rest when there is one.
  std::uint64_t done_ = 0;
  std::string validator_;
  bool resumable_ = false;  // the server said it serves byte ranges

  // Redirects are followed here, one request each: libcurl, told to ignore
  // "Content-Length", would otherwise read a redirect's body until a kept-alive
  // connection closes.
  std::string address_;  // of the current request
  int redirects_ = 0;
  bool redirect_pending_ = false;

  // The latest response's head; an interim answer starts a new one.
  long status_ = 0;
  std::optional<std::string> content_length_;
  std::optional<std::string> content_range_;
  std::optional<std::string> etag_;
  std::optional<std::string> last_modified_;
  bool accept_ranges_ = false;
  bool chunked_ = false;
  std::optional<std::string> location_;

  // Fixed when this request's body begins.
  bool body_started_ = false;
  std::uint64_t total_ = 0;
  // Where this request's body ends when its length is known from the head. libcurl is
  // told to ignore "Content-Length" (it reads some values its own way and would cut
  // the body or refuse the answer), so a well-formed length is honoured here instead.
  std::optional<std::uint64_t> body_length_;
  std::uint64_t received_ = 0;  // of this request's body

  bool ended_by_length_ = false;
  bool failure_status_ = false;
  bool stopped_ = false;                  // cancelled from outside
  std::optional<std::string> own_error_;  // final text of a failure found in a callback

  // The read limit counts the time without progress across every try: progress is
  // another floor_bytes() of the body since the last mark, so a trickle slower than the
  // floor stalls too. Connecting has its own limit.
  Clock::time_point progress_mark_ = Clock::now();
  std::uint64_t since_mark_ = 0;
  bool stalled_ = false;
};

std::size_t Download::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Download*>(self)->header({data, size * count});
}

std::size_t Download::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Download*>(self)->body(data, size * count);
}

int Download::on_tick(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  return static_cast<Download*>(self)->tick(dlnow, ulnow);
}

std::size_t Download::header(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    status_ = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    content_length_.reset();
    content_range_.reset();
    etag_.reset();
    last_modified_.reset();
    accept_ranges_ = false;
    chunked_ = false;
    location_.reset();
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const auto name = line.substr(0, colon);
    const auto value = strip_blanks(line.substr(colon + 1));
    const auto first = [&](std::optional<std::string>& slot) {
      if (!slot) slot = std::string(value);
    };
    if (name_is(name, "content-length")) {
      first(content_length_);
    } else if (name_is(name, "transfer-encoding")) {
      chunked_ = true;
    } else if (name_is(name, "location")) {
      first(location_);
    } else if (name_is(name, "content-range")) {
      first(content_range_);
    } else if (name_is(name, "etag")) {
      first(etag_);
    } else if (name_is(name, "last-modified")) {
      first(last_modified_);
    } else if (name_is(name, "accept-ranges")) {
      accept_ranges_ = core::ascii_lower(value) == "bytes";
    }
    return line.size();
  }
  if (!strip_blanks(line).empty()) return line.size();
  // The blank line closing a head. A redirect ends its request here; so does a final
  // answer announcing an empty body: with the length left to this code, libcurl
  // would otherwise wait for the server to close a kept-alive connection.
  if (followed(status_) && location_ && !location_->empty()) {
    redirect_pending_ = true;
    return 0;
  }
  if (status_ >= 200 && status_ < 400 && !chunked_ && content_length_ &&
      parse_length(*content_length_) == 0) {
    // Nothing (more) to come: for a range, the file was complete already.
    ended_by_length_ = true;
    return 0;
  }
  return line.size();
}

// Empties the file for a whole answer: what was there is not part of it.
bool Download::open_file(int mode) {
  fd_.reset(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666));
  if (!fd_) own_error_ = core::last_os_error_text();
  return static_cast<bool>(fd_);
}

bool Download::restart_file() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
    own_error_ = core::last_os_error_text();
    return false;
  }
  digest_->reset();
  done_ = 0;
  return true;
}

// Decides, from the head of the answer whose body now begins, where its bytes go.
bool Download::begin_body() {
  body_started_ = true;
  // The file exists from the first byte on (or holds kept bytes already).
  if (!fd_ && !open_file(O_TRUNC)) return false;
  const auto length = content_length_ ? parse_length(*content_length_) : std::nullopt;
  if (length && !chunked_) body_length_ = length;
  std::optional<ContentRange> range;
  if (status_ == 206 && content_range_) range = parse_content_range(*content_range_);
  if (range && range->first == done_) {
    total_ = range->total.value_or(length ? done_ + *length : release_.size);
  } else {
    // A whole answer (the server ignored the range, or the bytes changed), or a range
    // that does not continue the file: start over.
    if (done_ > 0 && !restart_file()) return false;
    if (status_ == 206) {
      own_error_ = failed("read: the server sent another part of the file than asked for");
      return false;
    }
    total_ = length.value_or(release_.size);
  }
  // Only a validator the server gave with the bytes lets a later request continue them.
  const bool strong_etag = etag_ && !etag_->starts_with("W/") && valid_validator(*etag_);
  if (strong_etag) {
    validator_ = *etag_;
  } else if (last_modified_ && valid_validator(*last_modified_)) {
    validator_ = *last_modified_;
  } else {
    validator_.clear();
  }
  resumable_ = accept_ranges_ || status_ == 206;
  return true;
}

bool Download::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      own_error_ = core::last_os_error_text();
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t Download::body(const char* data, std::size_t size) {
  if (size == 0) return 0;
  if (cancelled()) {
    stopped_ = true;
    return 0;
  }
  if (status_ >= 400) {
    // Normally refused by libcurl before any body; never write an error page to disk.
    failure_status_ = true;
    return 0;
  }
  if (!body_started_ && !begin_body()) return 0;
  std::size_t take = size;
  if (body_length_) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *body_length_ - received_));
  // The pipe writes a whole buffer at a time; attempt() flushes it once the request ends.
  if (!digest_->update(data, take)) return 0;
  done_ += take;
  received_ += take;
  count_progress(take);
  if (progress_) {
    try {
      progress_(done_, total_);
    } catch (...) {
      // A report cannot stop the download.
    }
  }
  if (body_length_ && received_ == *body_length_) {
    ended_by_length_ = true;
    return 0;  // stops the transfer: the rest of the connection is not this body
  }
  return size;
}

void Download::count_progress(std::uint64_t bytes) {
  since_mark_ += bytes;
  const auto floor_bytes = std::max<std::uint64_t>(
      1, kFloorBytesPerSecond * static_cast<std::uint64_t>(core::limits().stall.count()) / 1000);
  if (since_mark_ < floor_bytes) return;
  since_mark_ = 0;
  progress_mark_ = Clock::now();
}

int Download::tick(curl_off_t, curl_off_t) {
  if (cancelled()) {
    stopped_ = true;
    return 1;
  }
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Connecting has its own limit; the read limit runs once the request can go out.
  if (pretransfer != 0 && Clock::now() >= stall_deadline()) {
    stalled_ = true;
    return 1;
  }
  return 0;
}

// "<url>: <description>", naming the first address too when the request was redirected.
std::string Download::failed(std::string_view description) const {
  std::string text = "download failed (" + address_ + ": " + std::string(description);
  if (redirects_ > 0) text += " (redirected from " + release_.url + ")";
  return text + ")";
}

void Download::set_up() {
  CURL* c = curl_.get();
  const auto bundle = core::ca_bundle();
  curl_blob roots{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  core::set_common_options(curl_);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(core::limits().connect.count()));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Download::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Download::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Download::on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

void Download::start_request() {
  CURL* c = curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, address_.c_str());
  core::apply_proxy(curl_, address_);
  // The rest of the file, only if the bytes so far are still what the server has.
  request_headers_ = core::CurlHeaders();
  const bool ranged = done_ > 0 && !validator_.empty();
  if (ranged) {
    curl_easy_setopt(c, CURLOPT_RANGE, (std::to_string(done_) + "-").c_str());
    request_headers_.append("If-Range: " + validator_);
  } else {
    curl_easy_setopt(c, CURLOPT_RANGE, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, request_headers_ ? request_headers_.get() : nullptr);
  status_ = 0;
  content_length_.reset();
  content_range_.reset();
  etag_.reset();
  last_modified_.reset();
  accept_ranges_ = false;
  chunked_ = false;
  location_.reset();
  redirect_pending_ = false;
  body_started_ = false;
  body_length_.reset();
  received_ = 0;
  ended_by_length_ = false;
  failure_status_ = false;
  stalled_ = false;
}

// One request for what the file still lacks, redirects followed.
Download::Outcome Download::attempt() {
  address_ = release_.url;
  redirects_ = 0;
  if (done_ > 0 && validator_.empty() && !restart_file()) return {fail(*own_error_)};
  CURLcode code = CURLE_OK;
  for (;;) {
    start_request();
    code = curl_.perform();
    // What arrived is in the file before anything else looks at it (a later range
    // request, the cache, the end).
    if (!own_error_) (void)digest_->flush();
    if (own_error_) return {fail(*own_error_)};
    if (stopped_) return {fail(cancelled_failure())};
    if (!redirect_pending_) break;
    if (redirects_ == kMaxRedirects) {
      return {fail(failed("redirect: more than " + std::to_string(kMaxRedirects) + " redirects"))};
    }
    const auto next = resolve(address_, *location_);
    if (!next) return {fail(failed("redirect: not an address: " + *location_))};
    ++redirects_;
    address_ = *next;
    if (!http_address(address_)) return {fail(failed("redirect: only http and https addresses are fetched"))};
  }

  if (ended_by_length_) {
    // An empty answer that closed its head still fixes what the file is.
    if (!body_started_ && !begin_body()) return {fail(*own_error_)};
    return {Result<void>{}};
  }
  if (auto proxy = core::proxy_failure(curl_.get(), code)) {
    return {fail(unreachable("proxy: " + proxy->text)), proxy->transient};
  }
  if (stalled_) {
    const auto limit = duration_text(core::limits().stall);
    return {fail(unreachable(since_mark_ == 0 ? "timeout: no data received for " + limit
                                              : "timeout: less than 1 KiB a second for " + limit)),
            true};
  }
  if (code == CURLE_HTTP_RETURNED_ERROR || failure_status_) {
    long status = status_;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    // A range the server cannot serve: what is kept does not fit its file any more.
    if (status == 416 && done_ > 0) {
      if (!restart_file()) return {fail(*own_error_)};
      validator_.clear();
      return {fail(failed("status code 416")), true};
    }
    // A gateway that could not reach the file's host.
    if (core::transient_status(status))
      return {fail(unreachable("status code " + std::to_string(status))), true};
    return {fail(failed("status code " + std::to_string(status)))};
  }
  if (code != CURLE_OK) {
    std::string cause = curl_.failure_text(code);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) cause = "only http and https addresses are fetched";
    const auto described = std::string(core::transport_failure_word(code)) + ": " + cause;
    if (core::unreachable_transport(code))
      return {fail(unreachable(described)), core::transient_transport(code)};
    return {fail(failed(described))};
  }
  if (body_length_ && received_ < *body_length_) {
    return {fail(unreachable("read: the connection closed after " + std::to_string(received_) + " of " +
                             std::to_string(*body_length_) + " bytes")),
            true};
  }
  if (!body_started_ && !begin_body()) return {fail(*own_error_)};
  return {Result<void>{}};
}

// Requests until the file is whole, a failure is not transient, no try is left (the
// tries are used up, or the read limit would run out during the pause) or the download
// is cancelled.
Download::Outcome Download::fetch() {
  core::Retries retries;
  for (;;) {
    if (cancelled()) return {fail(cancelled_failure())};
    stopped_ = false;
    own_error_.reset();
    auto outcome = attempt();
    if (outcome.result || !outcome.transient) return outcome;
    const auto pause = retries.pause_before_next(stall_deadline());
    if (!pause) return outcome;
    const bool stop =
        cancel_ != nullptr ? cancel_->wait_for(*pause) : (std::this_thread::sleep_for(*pause), false);
    if (stop) return {fail(cancelled_failure())};
  }
}

// Continues from bytes an earlier download of the same release left in the cache: they
// are hashed again first, so that the digest covers the whole file.
void Download::adopt_kept() {
  const auto kept = take_kept(release_.sha256, destination_, release_.size);
  if (!kept) return;
  core::Fd in(::open(destination_.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t hashed = 0;
  while (in) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    digest_->update(buffer.data(), static_cast<std::size_t>(n));
    hashed += static_cast<std::uint64_t>(n);
  }
  if (!in || hashed != kept->size) {
    digest_->reset();
    (void)::unlink(destination_.c_str());
    return;
  }
  done_ = kept->size;
  validator_ = kept->validator;
}

// Unfinished bytes that a later download can continue go to the cache.
void Download::keep_what_arrived() {
  if (done_ == 0 || validator_.empty() || !resumable_ || !fd_) return;
  if (fd_.close() != 0) return;
  keep_partial(release_.sha256, destination_, validator_);
}

Result<void> Download::run() {
  try {
    digest_.emplace();
  } catch (const std::exception&) {
    // Reported below with the HTTP client's own failure to start.
  }
  if (!curl_ || !digest_) {
    return fail("download failed (" + release_.url + ": request: cannot set up the HTTP client)");
  }
  set_up();
  adopt_kept();
  // Kept bytes are hashed only; from here on the bytes go through the file first.
  (void)digest_->flush();
  digest_->set_sink([this](const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kWriteBytes) {
      if (!write_all(data + at, std::min(kWriteBytes, size - at))) return false;
    }
    return true;
  });
  // Kept bytes are continued; otherwise the file is made when the body begins.
  if (done_ > 0 && !open_file(O_APPEND)) return fail(*own_error_);
  // Kept bytes go back to the cache if this download fails before any answer.
  const bool resumed = done_ > 0;
  const auto wanted = core::ascii_lower(release_.sha256);
  auto outcome = fetch();
  // The digest is final once read.
  std::string digest = outcome.result ? digest_->hex() : std::string();
  if (outcome.result && resumed && digest != wanted) {
    // The kept bytes were not what they seemed (changed on disk, or the server's file
    // changed under the same validator): the whole file once more, from the start.
    validator_.clear();
    outcome = restart_file() ? fetch() : Outcome{fail(*own_error_)};
    if (outcome.result) digest = digest_->hex();
  }
  if (!outcome.result) {
    // What can be continued goes to the cache; anything else stays where it is.
    keep_what_arrived();
    return outcome.result;
  }
  if (!fd_ && !open_file(O_TRUNC)) return fail(*own_error_);
  if (fd_.close() != 0 && errno != EINTR) return fail(core::last_os_error_text());

  if (digest != wanted) return fail(std::string("the download is damaged (checksum): try again"));
  return {};
}

}  // namespace

Result<void> download_release(const model::Release& release, const std::filesystem::path& destination,
                              const Progress& progress, const CancelFlag* cancel) {
  Download download(release, destination, progress, cancel);
  return download.run();
}

}  // namespace vpm::transfer
