/*
 * Writes handler results into httplib responses and reads a bearer token or a JSON object out of a
 * request. Both readers return nullopt for absent and malformed input alike, so the calling
 * handler chooses the error status.
 */
#include "http_answers.hpp"

#include "core/text.hpp"

namespace vpm::maker {

void answer_json(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(core::dump_compact(value), "application/json");
}

void answer_raw(httplib::Response& res, int status, std::string body, const std::string& content_type) {
  res.status = status;
  res.set_content(std::move(body), content_type.c_str());
}

void answer_error(httplib::Response& res, int status, std::string_view message) {
  answer_json(res, Json{{"detail", Json{{"message", std::string(message)}}}}, status);
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  const std::string value = req.get_header_value("Authorization");
  // The scheme matches in any letter case and its space is part of the seven characters: "BEARER
  // abc " yields "abc", while "Bearer " alone passes here and fails as an empty token below.
  if (value.size() < 7 || core::ascii_lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
  std::string token = core::trim(value.substr(7));
  if (token.empty()) return std::nullopt;
  return token;
}

std::optional<Json> json_body(const httplib::Request& req) {
  auto parsed = core::parse_json(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

bool from_loopback(const httplib::Request& req) {
  const std::string& addr = req.remote_addr;
  return addr.starts_with("127.") || addr == "::1" || addr.starts_with("::ffff:127.");
}

}  // namespace vpm::maker
