#include "manager/api/api_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/curl.hpp"
#include "core/env.hpp"
#include "core/limits.hpp"
#include "core/proxy.hpp"
#include "core/retry.hpp"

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

Error network_failure(const std::string& reason) {
  return {FailureKind::unreachable, std::string(kNetworkFailure) + " (" + reason + ")"};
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

struct Attempt {
  Result<Json> result;
  bool transient = false;
};

Attempt attempt(const std::string& method, const std::string& url, const std::optional<std::string>& token,
                const std::optional<Json>& body, std::chrono::milliseconds time_left) {
  core::CurlEasy easy;
  if (!easy) return {fail(network_failure(curl_easy_strerror(CURLE_FAILED_INIT)))};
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
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, time_left.count())));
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
  if (answer.too_large) return {fail(kAnswerTooLarge)};
  // The server answers its errors as JSON objects; a 401 that is none, through a proxy,
  // is the proxy refusing its password, not the server ending the session.
  long answered = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answered);
  const bool from_server = answered != 401 || core::parse_json(answer.body).value_or(Json()).is_object();
  // The proxy's own refusals are named as such, never with its password.
  if (auto proxy = core::proxy_failure(h, code, !from_server)) {
    return {fail(network_failure(proxy->text)), proxy->transient};
  }
  if (code != CURLE_OK)
    return {fail(network_failure(easy.failure_text(code))), core::transient_transport(code)};

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 400) {
    auto value = core::parse_json(answer.body);
    if (!value) return {fail(std::move(value.error()))};
    return {std::move(*value)};
  }
  const bool refused_token = token.has_value() && status == 401;
  return {
      fail(refused_token ? FailureKind::not_signed_in : FailureKind::other, error_text(status, answer.body)),
      core::transient_status(status)};
}

}  // namespace

std::string server_address() {
  if (auto value = core::env_nonempty_text("ZQM_SERVER")) return *value;
  return kDefaultServer;
}

Result<Json> ApiClient::request(const std::string& method, const std::string& path,
                                const std::optional<std::string>& token, const std::optional<Json>& body) {
  std::string base = server_address();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + path;

  // Only a plain GET is tried again: it changes nothing on the server, while a POST
  // (a sign-in code, a sign-out) might have taken effect before the answer was lost.
  const bool idempotent = method == "GET" && !body;
  // The limit is the whole call's: each try gets what is left of it.
  const auto deadline = core::SteadyClock::now() + core::limits().request;
  core::Retries retries;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - core::SteadyClock::now());
    Attempt result = attempt(method, url, token, body, left);
    if (result.result || !result.transient || !idempotent) return std::move(result.result);
    const auto pause = retries.pause_before_next(deadline);
    if (!pause) return std::move(result.result);
    std::this_thread::sleep_for(*pause);
  }
}

}  // namespace vpm::api
