#include "manager/commands.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "manager/account/session.hpp"
#include "manager/api/api_client.hpp"

namespace vpm::manager {
namespace {

// The page picks the plug-in formats and the download texts by this.
constexpr const char* kPlatform = "macos";

std::string computer_name(Context& context) {
  if (auto name = context.platform.computer_name()) {
    auto trimmed = core::trim(*name);
    if (!trimmed.empty()) return trimmed;
  }
  if (auto name = core::env_text("COMPUTERNAME")) return *name;
  if (auto name = core::env_text("HOSTNAME")) return *name;
  return "computer";
}

}  // namespace

Outcome state(Context& context) {
  // One reading of the file gives both members, so they always agree.
  const auto session = account::load_session();
  Json answer = Json::object();
  answer["signed_in"] = session.has_value();
  answer["email"] = session ? Json(session->email) : Json(nullptr);
  answer["computer"] = computer_name(context);
  answer["server"] = api::server_address();
  answer["version"] = std::string(core::app_version());
  answer["platform"] = kPlatform;
  return answer;
}

Outcome send_code(Context&, const std::string& email) {
  Json body = Json::object();
  body["email"] = email;
  auto answer = api::ApiClient::request("POST", "/v1/auth/start", std::nullopt, body);
  if (!answer) return std::unexpected(answer.error());
  return Json(nullptr);
}

Outcome sign_in(Context&, const std::string& email, const std::string& code) {
  Json body = Json::object();
  body["email"] = email;
  body["code"] = code;
  auto answer = api::ApiClient::request("POST", "/v1/auth/verify", std::nullopt, body);
  if (!answer) return std::unexpected(answer.error());

  account::Session session;
  session.server = api::server_address();
  // The address as the server knows it, which may differ in letter case.
  session.email = email;
  const Json* token = nullptr;
  if (answer->is_object()) {
    if (auto it = answer->find("email"); it != answer->end() && it->is_string())
      session.email = it->get<std::string>();
    if (auto it = answer->find("token"); it != answer->end() && it->is_string()) token = &*it;
  }
  if (token == nullptr) return std::unexpected(std::string("no token"));
  session.token = token->get<std::string>();

  if (auto saved = account::save_session(session); !saved) return std::unexpected(saved.error());
  return Json(session.email);
}

Outcome sign_out(Context&) {
  if (auto session = account::load_session()) {
    // Ending the session on the server is a courtesy: this computer signs out whatever it says.
    (void)api::ApiClient::request("POST", "/v1/auth/logout", session->token);
  }
  account::delete_session();
  return Json(nullptr);
}

}  // namespace vpm::manager
