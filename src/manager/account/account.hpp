#pragma once
// Signing in and out, and the server requests made on behalf of the signed-in account.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vpm::account {

// One exchange with the maker's server (see api::ApiClient::request). A token the
// server refuses (401) ends this computer's session: the session file is deleted.
Result<Json> request(const std::string& method, const std::string& path,
                     const std::optional<std::string>& token = std::nullopt,
                     const std::optional<Json>& body = std::nullopt);

// Asks the server to mail a sign-in code to the address.
Result<void> send_code(const std::string& email);

// Exchanges the code for a session and stores it; gives the address as the server
// knows it (it may differ in letter case).
Result<std::string> sign_in(const std::string& email, const std::string& code);

// Ends the session on the server when there is one, and always on this computer.
void sign_out();

// The name this computer goes by: the system's name, else COMPUTERNAME, else HOSTNAME,
// else "computer".
std::string computer_name(platform::Platform& platform);

}  // namespace vpm::account
