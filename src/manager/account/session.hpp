#pragma once
// The signed-in account, kept in one small JSON file in the user's folder.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace vpm::account {

struct Session {
  std::string server;
  std::string email;
  std::string token;
};

// ZQM_SESSION_FILE when set and not empty, else
// home_dir()/Library/Application Support/Vessik/Plugins Manager/session.json.
std::filesystem::path session_path();

// The stored session when the file reads strictly and is tied to the current server address.
std::optional<Session> load_session();

// The stored session, or the failure "sign in first".
Result<Session> require_session();

// Writes the file (0600 when created); the error is the operating-system failure text.
Result<void> save_session(const Session& session);

// Removes the file; every failure is ignored.
void delete_session();

}  // namespace vpm::account
