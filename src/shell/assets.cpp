/*
 * Requests enter at serve, which register_page_scheme installs on the web context. It parses the
 * address, checks host and path, looks the bytes up among the executable's resources and passes
 * them to respond. Refusals take the same way out through not_found, so they carry the same policy
 * headers as a found file. No state is kept between requests.
 */
#include "shell/assets.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "shell/content_security_policy.hpp"
#include "shell/glib_handle.hpp"

namespace vpm::shell {
namespace {

// Where glib-compile-resources puts the ui/ folder (see CMakeLists.txt).
constexpr std::string_view kResourceRoot = "/app/ui";

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A path is served only when it names a file below the root: no empty, "." or ".."
// segment can make it reach another resource of the executable.
bool plain_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::size_t start = 1;
  // The bound includes size() so that a trailing slash is caught: "/a/" has size 3, and after "a"
  // start is 3, which yields one more, empty segment and a refusal. For "/a" start becomes 3 past
  // size 2 and the loop ends.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

void respond(WebKitURISchemeRequest* request, const BytesHandle& body, guint status, const char* reason,
             const char* content_type) {
  const ObjectHandle<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  const ObjectHandle<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The headers given here replace all others, Content-Type included. The response
  // takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kBody = "not found\n";
  // The bytes are referenced, not copied, so kBody must have static storage: the stream may be
  // read after this function returns.
  respond(request, BytesHandle(g_bytes_new_static(kBody.data(), kBody.size())), 404, "Not Found",
          "text/plain; charset=utf-8");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The handler sees every address of the scheme, whatever its host.
  const UriHandle uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return not_found(request);
  const char* host = g_uri_get_host(uri.get());
  const std::string path = g_uri_get_path(uri.get());  // percent escapes already decoded
  const bool own_host = host != nullptr && std::string_view(host) == kPageHost;
  // The check sees the decoded path, the same text the lookup uses, so "/%2e%2e/x" is refused as
  // "/../x".
  if (!own_host || !plain_path(path)) return not_found(request);

  const std::string resource = std::string(kResourceRoot) + path;
  const BytesHandle body(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!body) return not_found(request);
  respond(request, body, 200, "OK", mime_type(path));
}

}  // namespace

std::string page_address(std::string_view file) {
  return std::string(kPageScheme) + "://" + kPageHost + "/" + std::string(file);
}

const char* mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  // Matching is case-sensitive, so "A.PNG" ends here too. Since respond sends nosniff, a new kind
  // of page file needs its own entry above.
  return "application/octet-stream";
}

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
}

}  // namespace vpm::shell
