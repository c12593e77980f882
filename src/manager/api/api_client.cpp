#include "manager/api/api_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/env.hpp"
#include "core/limits.hpp"
#include "manager/account/session.hpp"

namespace vpm::api {
namespace {

// The maker's production server; ZQM_SERVER points the program elsewhere.
constexpr const char* kDefaultServer = "https://api.vessik.com";

constexpr long kMaxRedirects = 5;

// Neither the first address nor a redirect may lead anywhere but the web.
constexpr const char* kAllowedProtocols = "http,https";

// libcurl's global state must be set up once, before any thread makes a handle.
void ensure_curl_global() {
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)once;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string network_failure(CURLcode code, const char* error_buffer) {
  std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return std::string(kNetworkFailure) + " (" + reason + ")";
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

}  // namespace

std::string server_address() {
  if (auto value = core::env_nonempty_text("ZQM_SERVER")) return *value;
  return kDefaultServer;
}

std::expected<Json, std::string> ApiClient::request(const std::string& method, const std::string& path,
                                                    const std::optional<std::string>& token,
                                                    const std::optional<Json>& body) {
  ensure_curl_global();

  std::string base = server_address();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + path;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return std::unexpected(std::string(kNetworkFailure) + " (" + curl_easy_strerror(CURLE_FAILED_INIT) + ")");
  CURL* h = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string answer;
  const std::string body_text = body ? core::dump_compact(*body) : std::string();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  if (token) add_header("Authorization: Bearer " + *token);
  // Without a body no Content-Type goes out (libcurl would label an empty POST a form).
  add_header(body ? "Content-Type: application/json" : "Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Worker threads: no signals for time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(core::limits().request.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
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

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(network_failure(code, error_buffer));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 400) return core::parse_json(answer);

  auto text = error_text(status, answer);
  if (token && status == 401) account::delete_session();
  return std::unexpected(std::move(text));
}

}  // namespace vpm::api
