#include "manager/api/api_client.hpp"

#include <thread>

#include "core/curl.hpp"
#include "core/env.hpp"
#include "core/limits.hpp"
#include "core/proxy.hpp"

namespace vpm::api {
namespace {

// The maker's production server; ZQM_SERVER points the program elsewhere.
constexpr const char* kDefaultServer = "https://api.vessik.com";

constexpr long kMaxRedirects = 5;

// Answers of the API are small records; a body beyond this is refused rather than
// held in memory (a broken or hostile server could send one without end).
constexpr std::size_t kMaxAnswer = std::size_t{64} << 20;

struct Answer {
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = *static_cast<Answer*>(user);
  if (answer.body.size() + size * count > kMaxAnswer) {
    answer.too_large = true;
    return 0;
  }
  answer.body.append(data, size * count);
  return size * count;
}

Failure network_failure(const std::string& reason) {
  return {std::string(kNetworkFailure) + " (" + reason + ")"};
}

// The error text of an answer with status 400 or more.
std::string error_text(long status, const std::string& body) {
  const Json value = core::parse_json(body).value_or(Json(nullptr));
  if (value.is_object()) {
    const auto detail = value.find("detail");
    if (detail != value.end() && detail->is_object()) {
      const auto message = detail->find("message");
      if (message != detail->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return "server error " + std::to_string(status);
}

// Failures that another try may not meet: the network, and a gateway in front of the
// server that could not reach it. Everything else the server answered on purpose.
bool transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

bool transient_status(long status) {
  return status == 502 || status == 503 || status == 504;
}

struct Attempt {
  std::expected<Json, Failure> result;
  bool transient = false;
};

Attempt attempt(const std::string& method, const std::string& url, const std::optional<std::string>& token,
                const std::optional<Json>& body) {
  core::CurlEasy easy;
  if (!easy) return {std::unexpected(network_failure(curl_easy_strerror(CURLE_FAILED_INIT)))};
  CURL* h = easy.get();
  core::set_common_options(easy);
  core::apply_proxy(easy, url);

  Answer answer;
  const std::string body_text = body ? core::dump_compact(*body) : std::string();

  core::CurlHeaders headers;
  if (token) headers.append("Authorization: Bearer " + *token);
  // Without a body no Content-Type goes out (libcurl would label an empty POST a form).
  headers.append(body ? "Content-Type: application/json" : "Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(core::limits().request.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

  if (method == "GET" && !body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // A body (or a POST without one) goes out as request content of the exact length.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_text.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = easy.perform();
  if (answer.too_large) return {std::unexpected(Failure{kAnswerTooLarge})};
  // The proxy's own refusals are named as such, never with its password.
  if (auto proxy = core::proxy_failure(h, code)) {
    return {std::unexpected(network_failure(proxy->text)), proxy->transient};
  }
  if (code != CURLE_OK) return {std::unexpected(network_failure(easy.failure_text(code))), transient(code)};

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 400) {
    auto value = core::parse_json(answer.body);
    if (!value) return {std::unexpected(Failure{std::move(value.error())})};
    return {std::move(*value)};
  }
  return {std::unexpected(Failure{error_text(status, answer.body), token.has_value() && status == 401}),
          transient_status(status)};
}

}  // namespace

std::string server_address() {
  if (auto value = core::env_nonempty_text("ZQM_SERVER")) return *value;
  return kDefaultServer;
}

std::expected<Json, Failure> ApiClient::request(const std::string& method, const std::string& path,
                                                const std::optional<std::string>& token,
                                                const std::optional<Json>& body) {
  std::string base = server_address();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + path;

  // Only a plain GET is tried again: it changes nothing on the server, while a POST
  // (a sign-in code, a sign-out) might have taken effect before the answer was lost.
  const bool idempotent = method == "GET" && !body;
  const auto& limits = core::limits();
  auto pause = limits.retry_pause;
  for (int tries = 1;; ++tries) {
    Attempt result = attempt(method, url, token, body);
    if (result.result || !result.transient || !idempotent || tries >= limits.attempts) {
      return std::move(result.result);
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace vpm::api
