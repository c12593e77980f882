#include "manager/account/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "manager/api/api_client.hpp"

namespace vpm::account {
namespace {

std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A key given twice reads as the parser's marker, which is no string.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A session is three short texts; anything much larger is not one.
constexpr std::size_t kMaxSessionFile = 64 * 1024;

}  // namespace

std::filesystem::path session_path() {
  if (auto value = core::env("ZQM_SESSION_FILE")) return *value;
  if (core::active_profile() == core::Profile::macos)
    return core::home_dir() / "Library/Application Support/Vessik/Plugins Manager/session.json";
  return core::xdg_dir("XDG_CONFIG_HOME", ".config") / "vessik-plugins-manager/session.json";
}

std::optional<Session> load_session() {
  auto bytes = core::read_regular_file(session_path(), kMaxSessionFile);
  if (!bytes || !core::valid_utf8(*bytes)) return std::nullopt;
  auto value = core::parse_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto server = string_member(*value, "server");
  auto email = string_member(*value, "email");
  auto token = string_member(*value, "token");
  if (!server || !email || !token) return std::nullopt;
  // A session belongs to the server that issued it.
  if (*server != api::server_address()) return std::nullopt;
  return Session{std::move(*server), std::move(*email), std::move(*token)};
}

Result<Session> require_session() {
  if (auto session = load_session()) return std::move(*session);
  return fail(FailureKind::not_signed_in, "sign in first");
}

Result<void> save_session(const Session& session) {
  Json record = Json::object();
  record["server"] = session.server;
  record["email"] = session.email;
  record["token"] = session.token;
  const std::string text = core::dump_compact(record);

  const auto path = session_path();
  if (path.has_parent_path()) {
    if (auto made = core::make_dirs(path.parent_path()); !made) return made;
  }
  // The token is a credential: only its owner may read the file, and a link planted
  // at the path is replaced, never followed.
  return core::write_private_file(path, text);
}

void delete_session() {
  // Not signed in afterwards either way; a failure changes nothing for the user.
  (void)::unlink(session_path().c_str());
}

}  // namespace vpm::account
