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
  // The session was exported to other machines or imported from one: signing out here
  // forgets it here only, and leaves the token to the machines that share it.
  bool shared = false;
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

// Writes this machine's session to `file` (0600), for `import_session` on another
// machine of the same account and server, and marks this one shared. "sign in first"
// without a session.
Result<void> export_session(const std::filesystem::path& file);

// Takes the session of `file` as this machine's, marked shared. Refused (bad input)
// when the file is not a regular file of its owner's alone (readable or writable by
// group or others), is no session, or is one for another server. Answers the address.
Result<std::string> import_session(const std::filesystem::path& file);

}  // namespace vpm::account
