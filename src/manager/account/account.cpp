/*
 * Carries out sign-in and sign-out against the server and keeps the stored session in step with
 * the answers. send_code comes first, then sign_in trades the mailed code for a token and saves
 * it, and sign_out later loads that token to end the session. These exchanges go through request,
 * which also drops the session file when a token is refused.
 */
#include "manager/account/account.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "manager/account/session.hpp"
#include "manager/api/api_client.hpp"

namespace vpm::account {

Result<Json> request(const std::string& method, const std::string& path,
                     const std::optional<std::string>& token, const std::optional<Json>& body) {
  auto answer = api::ApiClient::request(method, path, token, body);
  // The client reports this kind only for a 401 to a request that carried a token, so a wrong code
  // during sign-in leaves an existing session alone.
  if (!answer && answer.error().kind == FailureKind::not_signed_in) delete_session();
  return answer;
}

Result<void> send_code(const std::string& email) {
  Json body = Json::object();
  body["email"] = email;
  auto answer = request("POST", "/v1/auth/start", std::nullopt, body);
  if (!answer) return fail(answer.error());
  return {};
}

Result<std::string> sign_in(const std::string& email, const std::string& code) {
  Json body = Json::object();
  body["email"] = email;
  body["code"] = code;
  auto answer = request("POST", "/v1/auth/verify", std::nullopt, body);
  if (!answer) return fail(answer.error());

  Session session;
  // load_session ignores a session whose server differs from the current address, so the address
  // is stored with the token.
  session.server = api::server_address();
  session.email = email;
  const Json* token = nullptr;
  if (answer->is_object()) {
    if (auto it = answer->find("email"); it != answer->end() && it->is_string())
      session.email = it->get<std::string>();
    if (auto it = answer->find("token"); it != answer->end() && it->is_string()) token = &*it;
  }
  // Failing before save_session leaves an earlier session file untouched.
  if (token == nullptr) return fail("no token");
  session.token = token->get<std::string>();

  if (auto saved = save_session(session); !saved) return fail(saved.error());
  return session.email;
}

void sign_out() {
  if (auto session = load_session(); session && !session->shared) {
    // Ending the session on the server is a courtesy: this computer signs out whatever it
    // says. A session shared with other machines stays theirs.
    (void)request("POST", "/v1/auth/logout", session->token);
  }
  // Runs after the request because the token had to be read from the file first.
  delete_session();
}

std::string computer_name(platform::Platform& platform) {
  if (auto name = platform.computer_name()) {
    // A name of nothing but white space falls through to the environment variables.
    auto trimmed = core::trim(*name);
    if (!trimmed.empty()) return trimmed;
  }
  if (auto name = core::env_text("COMPUTERNAME")) return *name;
  if (auto name = core::env_text("HOSTNAME")) return *name;
  return "computer";
}

}  // namespace vpm::account
