#pragma once
// The page's files, built into the executable as GLib resources and served to the
// web view over the application's own URI scheme, each answer under the page's
// content security policy (content_security_policy.txt).

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace vpm::shell {

inline constexpr const char* kPageScheme = "zqm";
inline constexpr const char* kPageHost = "app";

// The address of one page file, e.g. "zqm://app/index.html".
std::string page_address(std::string_view file);

// The Content-Type of a page file, from its extension.
const char* mime_type(std::string_view path);

// Serves the embedded files on the context's page scheme.
void register_page_scheme(WebKitWebContext* context);

}  // namespace vpm::shell
