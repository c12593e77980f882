#pragma once
// The proxy a transfer goes through, from the standard environment variables:
// `<scheme>_proxy` for the address's scheme, else `all_proxy`, and `no_proxy` for the
// hosts reached directly. Each is read in lower case first, then in upper case; an
// empty variable counts as unset. The variables are read at every request.

#include <optional>
#include <string>

#include "core/curl.hpp"

namespace vpm::core {

struct ProxyChoice {
  std::string variable;   // the variable the address came from, as spelled: "https_proxy", "ALL_PROXY"
  std::string address;    // as libcurl gets it: "http://" put in front when it names no scheme
  std::string no_proxy;   // the no_proxy entries, comma-separated ("*" alone when one is "*")
  bool bypassed = false;  // the entries name the host of the address asked for: it is reached directly
};

// The proxy the environment names for `url`, or nothing when no variable names one.
std::optional<ProxyChoice> proxy_for(const std::string& url);

// Points the handle at the proxy the environment names for `url` (or at none: the
// handle then never reads the environment itself). Call before each request, for
// each address a request is sent to.
void apply_proxy(CurlEasy& easy, const std::string& url);

struct ProxyFailure {
  std::string text;        // one line; the proxy named without its user name and password
  bool transient = false;  // another try may not meet it (the proxy was down, or its way on)
};

// After a transfer on a handle set up by apply_proxy: why it failed when the proxy is
// what failed (it wants a user name and password, or refuses the ones given; it cannot
// be reached; its address cannot be used; it would not open a tunnel), else nothing.
// Call after every transfer, before looking at the code or the status (a proxy's 407
// comes as a status), and use the text instead of libcurl's: libcurl's own words about
// a proxy address it cannot use quote the address, password included.
// `plain_401_is_the_proxys`: the caller knows that a 401 to a request through the
// proxy is not the server's (some proxies refuse a password with 401, not 407).
std::optional<ProxyFailure> proxy_failure(CURL* handle, CURLcode code, bool plain_401_is_the_proxys = false);

}  // namespace vpm::core
