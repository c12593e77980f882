/*
 * Answers the API by looking the request path up in a fixed table, checking the method there and
 * running one handler. The handlers keep no state: sign-in state lives in site.auth, and the
 * product and release lists come ready-made from site. Starting yields a code, verifying trades it
 * for a token, and that token then opens the product list until logout revokes it.
 */
#include "api.hpp"

#include <functional>
#include <map>

#include "console.hpp"
#include "http_answers.hpp"

namespace vpm::maker {
namespace {

constexpr const char* session_ended = "the session has ended: sign in again";

// A missing body, a missing key and a value that is not a string all give an empty string, so
// callers that must tell "absent" from "empty" ask has_text first.
std::string text_of(const std::optional<Json>& body, const char* key) {
  if (!body || !body->contains(key) || !body->at(key).is_string()) return {};
  return body->at(key).get<std::string>();
}

bool has_text(const std::optional<Json>& body, const char* key) {
  return body && body->contains(key) && body->at(key).is_string();
}

// The code goes to the console, not into the answer: the client gets an empty object and the user
// reads the code from the server's output.
void auth_start(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!has_text(body, "email")) return answer_error(res, 400, "not an e-mail address");
  const std::string email = text_of(body, "email");
  auto code = site.auth.start(email);
  if (!code) return answer_error(res, code.error().status, code.error().message);
  say("code for " + email + ": " + *code);
  answer_json(res, Json::object());
}

// A missing "code" is not refused here. It reaches verify as an empty string, which counts as a
// wrong try when a code is pending.
void auth_verify(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  if (!has_text(body, "email")) return answer_error(res, 400, "no valid code: ask for a new one");
  auto session = site.auth.verify(text_of(body, "email"), text_of(body, "code"));
  if (!session) return answer_error(res, session.error().status, session.error().message);
  answer_json(res, Json{{"token", session->first}, {"email", session->second}});
}

void auth_logout(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto token = bearer_token(req);
  if (!token || !site.auth.revoke(*token)) return answer_error(res, 401, session_ended);
  answer_json(res, Json::object());
}

void products(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto token = bearer_token(req);
  if (!token || !site.auth.session(*token)) return answer_error(res, 401, session_ended);
  // The override stands after the session check, so a signed-out client gets 401 even while a test
  // replaces the catalogue.
  if (auto text = site.test.catalogue()) return answer_raw(res, 200, std::move(*text), "application/json");
  answer_json(res, site.products);
}

void app(Site& site, const httplib::Request&, httplib::Response& res) {
  if (auto text = site.test.app()) return answer_raw(res, 200, std::move(*text), "application/json");
  answer_json(res, site.app);
}

struct Route {
  const char* method;
  std::function<void(Site&, const httplib::Request&, httplib::Response&)> handler;
};

const std::map<std::string, Route>& routes() {
  static const std::map<std::string, Route> table = {
      {"/v1/auth/start", {"POST", auth_start}},
      {"/v1/auth/verify", {"POST", auth_verify}},
      {"/v1/auth/logout", {"POST", auth_logout}},
      {"/v1/products", {"GET", products}},
      {"/v1/app", {"GET", app}},
  };
  return table;
}

}  // namespace

bool handle_api(Site& site, const httplib::Request& req, httplib::Response& res) {
  const auto found = routes().find(req.path);
  if (found == routes().end()) return false;
  // The table holds C strings, so the string_view makes this a comparison of text and not of
  // pointers. HEAD is let through on GET routes only.
  const bool head_for_get = req.method == "HEAD" && std::string_view(found->second.method) == "GET";
  if (req.method != found->second.method && !head_for_get) {
    answer_error(res, 405, "method not allowed");
    return true;
  }
  found->second.handler(site, req, res);
  return true;
}

}  // namespace vpm::maker
