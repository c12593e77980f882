#pragma once
// The one way the program talks to the maker's server.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vpm::api {

// The server's base address: ZQM_SERVER when set, valid text and not empty (exactly as
// set, a trailing "/" included), else the built-in default.
std::string server_address();

// The fixed sentence of the network-failure text; the whole text is
// "<sentence> (<reason>)". The page's Russian pattern recognises it.
inline constexpr const char* kNetworkFailure = "cannot reach the Vessik server";

// The failure of an answer whose body goes beyond what any answer of the API needs.
inline constexpr const char* kAnswerTooLarge = "the server's answer is too large";

class ApiClient {
 public:
  // One exchange with the server: method "GET" or "POST", a path under "/v1/", an
  // optional bearer token and an optional JSON body. Gives the answer's JSON value or
  // the failure: of kind unreachable when no answer came (the network-failure text),
  // not_signed_in when the server refused the token (status 401 to a request that
  // carried one). What a refused token means for the session is the caller's to
  // decide. The time limit bounds the whole call, its tries and pauses included.
  static Result<Json> request(const std::string& method, const std::string& path,
                              const std::optional<std::string>& token = std::nullopt,
                              const std::optional<Json>& body = std::nullopt);
};

}  // namespace vpm::api
