#pragma once
// How the server answers: JSON bodies and errors in the form the real server uses,
// {"detail": {"message": "<text>"}}.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vpm::maker {

void answer_json(httplib::Response& res, const Json& value, int status = 200);

// A body sent exactly as given (test overrides keep their text byte for byte).
void answer_raw(httplib::Response& res, int status, std::string body, const std::string& content_type);

void answer_error(httplib::Response& res, int status, std::string_view message);

// The token of an "Authorization: Bearer <token>" header.
std::optional<std::string> bearer_token(const httplib::Request& req);

// The request's body as a JSON object, or nothing.
std::optional<Json> json_body(const httplib::Request& req);

bool from_loopback(const httplib::Request& req);

}  // namespace vpm::maker
