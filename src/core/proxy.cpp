#include "core/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/env.hpp"
#include "core/text.hpp"

namespace vpm::core {
namespace {

// The variable, lower case first; its name as it was found.
std::optional<std::pair<std::string, std::string>> variable(const std::string& lower) {
  if (auto value = env(lower.c_str())) return std::pair{lower, std::move(*value)};
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto value = env(upper.c_str())) return std::pair{upper, std::move(*value)};
  return std::nullopt;
}

struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

Url parse_url(const std::string& text) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<std::string> url_piece(const Url& url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// The scheme (lower case) and host of an address: "http" and "" when it does not parse.
struct Target {
  std::string scheme = "http";
  std::string host;
};

Target target_of(const std::string& url) {
  Target target;
  if (const Url parsed = parse_url(url)) {
    target.scheme = ascii_lower(url_piece(parsed, CURLUPART_SCHEME).value_or("http"));
    target.host = url_piece(parsed, CURLUPART_HOST).value_or("");
  } else if (const auto colon = url.find("://"); colon != std::string::npos) {
    target.scheme = ascii_lower(url.substr(0, colon));
  }
  if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  return target;
}

// The entries of a no_proxy list: separated by commas or blanks, empty ones dropped.
std::vector<std::string> entries_of(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  for (const char c : list) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

// Whether `host` lies in the network "address[/bits]" (bits absent or 0: the address alone).
template <int Family, std::size_t Bytes>
bool in_network(const std::string& host, std::string entry) {
  std::array<unsigned char, Bytes> want{};
  std::array<unsigned char, Bytes> have{};
  std::size_t bits = Bytes * 8;
  if (const auto slash = entry.find('/'); slash != std::string::npos) {
    const std::string count = entry.substr(slash + 1);
    entry.resize(slash);
    if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const auto n = static_cast<std::size_t>(std::atoi(count.c_str()));
    if (n > Bytes * 8) return false;
    if (n != 0) bits = n;
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  if (inet_pton(Family, host.c_str(), have.data()) != 1 ||
      inet_pton(Family, entry.c_str(), want.data()) != 1) {
    return false;
  }
  const std::size_t whole = bits / 8;
  if (std::memcmp(have.data(), want.data(), whole) != 0) return false;
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
  return (have[whole] & mask) == (want[whole] & mask);
}

// Whether the entries name the host, the way libcurl reads its no-proxy list: an
// address (with an optional "/bits" network) for an address, else a name matching
// the host itself or a domain above it ("example.com" and ".example.com" both cover
// "www.example.com"), without regard to case or to one trailing dot.
bool names_host(const std::vector<std::string>& entries, std::string host) {
  if (host.empty()) return false;
  std::array<unsigned char, 16> scratch{};
  const bool v4 = inet_pton(AF_INET, host.c_str(), scratch.data()) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, host.c_str(), scratch.data()) == 1;
  if (!v4 && !v6 && host.back() == '.') host.pop_back();
  host = ascii_lower(host);
  for (const auto& entry : entries) {
    if (entry == "*") return true;
    if (v4) {
      if (in_network<AF_INET, 4>(host, entry)) return true;
      continue;
    }
    if (v6) {
      if (in_network<AF_INET6, 16>(host, entry)) return true;
      continue;
    }
    std::string_view name = entry;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (name.empty()) continue;
    const std::string lower = ascii_lower(name);
    if (host == lower) return true;
    if (host.size() > lower.size() && host.ends_with(lower) && host[host.size() - lower.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The proxy as it may be shown: "scheme://host:port", without a user name or password.
struct Shown {
  std::string text;
  bool has_user = false;
};

// Nothing when libcurl cannot use the address (it does not parse, names no host or a
// scheme that is no proxy's).
std::optional<Shown> shown_proxy(const std::string& address) {
  const Url parsed = parse_url(address);
  if (!parsed) return std::nullopt;
  const std::string scheme = ascii_lower(url_piece(parsed, CURLUPART_SCHEME).value_or(""));
  const auto host = url_piece(parsed, CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  std::string port;
  if (scheme == "http" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
      scheme == "socks5h") {
    port = "1080";
  } else if (scheme == "https") {
    port = "443";
  } else {
    return std::nullopt;
  }
  port = url_piece(parsed, CURLUPART_PORT).value_or(port);
  return Shown{scheme + "://" + *host + ":" + port, url_piece(parsed, CURLUPART_USER).has_value()};
}

std::string host_and_port(const std::string& url) {
  const Url parsed = parse_url(url);
  if (!parsed) return url;
  char* port = nullptr;
  std::string text = url_piece(parsed, CURLUPART_HOST).value_or("");
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    text += std::string(":") + port;
  }
  curl_free(port);
  return text;
}

}  // namespace

std::optional<ProxyChoice> proxy_for(const std::string& url) {
  const Target target = target_of(url);
  auto found = variable(target.scheme + "_proxy");
  if (!found) found = variable("all_proxy");
  if (!found) return std::nullopt;

  ProxyChoice choice;
  choice.variable = std::move(found->first);
  choice.address = std::move(found->second);
  if (choice.address.find("://") == std::string::npos) choice.address = "http://" + choice.address;

  if (const auto list = variable("no_proxy")) {
    const auto entries = entries_of(list->second);
    bool everything = false;
    for (const auto& entry : entries) everything = everything || entry == "*";
    if (everything) {
      choice.no_proxy = "*";
    } else {
      for (const auto& entry : entries) choice.no_proxy += (choice.no_proxy.empty() ? "" : ",") + entry;
    }
    choice.bypassed = names_host(entries, target.host);
  }
  return choice;
}

void apply_proxy(CurlEasy& easy, const std::string& url) {
  CURL* handle = easy.get();
  if (handle == nullptr) return;
  const auto choice = proxy_for(url);
  // Set even when empty: an unset option would let libcurl read the environment its own way.
  curl_easy_setopt(handle, CURLOPT_PROXY, choice ? choice->address.c_str() : "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, choice ? choice->no_proxy.c_str() : "");
  // Whatever scheme the proxy asks for among those libcurl knows; the password only ever
  // goes out once the proxy has asked.
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  // The head of a tunnel's CONNECT answer is the proxy's, not the server's: the callers'
  // header readers see only the server's.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

std::optional<ProxyFailure> proxy_failure(CURL* handle, CURLcode code, bool plain_401_is_the_proxys) {
  if (handle == nullptr) return std::nullopt;
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    return std::nullopt;
  }
  const std::string url = effective;
  const auto choice = proxy_for(url);
  if (!choice || choice->bypassed) return std::nullopt;

  const auto shown = shown_proxy(choice->address);
  if (!shown) {
    if (code == CURLE_OK) return std::nullopt;
    return ProxyFailure{"cannot use the proxy address in " + choice->variable +
                        ": write it as http://host:port, with user:password@ before the host when the proxy "
                        "asks for them"};
  }
  const std::string named = "the proxy " + shown->text;

  long tunnel = 0;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // A CONNECT answer always comes from the proxy, whichever of the two codes it uses to
  // turn a password down; an answer to a plain request is the proxy's with 407, and with
  // 401 when the caller knows the server would not have answered so.
  const long auth = (tunnel == 407 || tunnel == 401)                              ? tunnel
                    : status == 407 || (plain_401_is_the_proxys && status == 401) ? status
                                                                                  : 0;
  if (auth != 0) {
    const std::string code_text = " (" + std::to_string(auth) + ")";
    if (shown->has_user) {
      return ProxyFailure{named + " does not accept the user name and password given in " + choice->variable +
                          code_text};
    }
    const auto scheme_end = shown->text.find("://") + 3;
    return ProxyFailure{named + " asks for a user name and password" + code_text + ": give them in " +
                        choice->variable + " as " + shown->text.substr(0, scheme_end) + "user:password@" +
                        shown->text.substr(scheme_end)};
  }
  if (code == CURLE_OK) return std::nullopt;
  if (tunnel >= 300) {
    return ProxyFailure{
        named + " would not open a connection to " + host_and_port(url) + " (" + std::to_string(tunnel) + ")",
        tunnel == 502 || tunnel == 503 || tunnel == 504};
  }
  if (code == CURLE_COULDNT_RESOLVE_PROXY) {
    return ProxyFailure{"cannot reach " + named + " named in " + choice->variable +
                        ": its host name does not resolve"};
  }
  // With a proxy in the way, the only connection this program opens is to the proxy.
  if (code == CURLE_COULDNT_CONNECT && tunnel == 0) {
    return ProxyFailure{"cannot reach " + named + " named in " + choice->variable, true};
  }
  return std::nullopt;
}

}  // namespace vpm::core
