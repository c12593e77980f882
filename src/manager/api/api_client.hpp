#pragma once
// The one way the program talks to the maker's server.

#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vpm::api {

// The server's base address: ZQM_SERVER when set, valid text and not empty (exactly as
// set, a trailing "/" included), else the built-in default.
std::string server_address();

// The fixed sentence of the network-failure text; the whole text is
// "<sentence> (<reason>)". The page's Russian pattern recognises it.
inline constexpr const char* kNetworkFailure = "cannot reach the Vessik server";

class ApiClient {
 public:
  // One exchange with the server: method "GET" or "POST", a path under "/v1/", an
  // optional bearer token and an optional JSON body. Gives the answer's JSON value or
  // the error text the page shows. An answer 401 to a request that carried a token
  // deletes the session file.
  static std::expected<Json, std::string> request(const std::string& method, const std::string& path,
                                                  const std::optional<std::string>& token = std::nullopt,
                                                  const std::optional<Json>& body = std::nullopt);
};

}  // namespace vpm::api
