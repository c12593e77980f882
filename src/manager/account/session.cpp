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

namespace {

// The session a file's text holds, whichever server it is for.
std::optional<Session> session_of(const std::string& bytes) {
  if (!core::valid_utf8(bytes)) return std::nullopt;
  auto value = core::parse_json(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto server = string_member(*value, "server");
  auto email = string_member(*value, "email");
  auto token = string_member(*value, "token");
  if (!server || !email || !token || token->empty()) return std::nullopt;
  return Session{std::move(*server), std::move(*email), std::move(*token),
                 core::flag_member(*value, "shared")};
}

std::string text_of(const Session& session) {
  Json record = Json::object();
  record["server"] = session.server;
  record["email"] = session.email;
  record["token"] = session.token;
  if (session.shared) record["shared"] = true;
  return core::dump_compact(record);
}

}  // namespace

std::optional<Session> load_session() {
  auto bytes = core::read_regular_file(session_path(), kMaxSessionFile);
  if (!bytes) return std::nullopt;
  auto session = session_of(*bytes);
  // A session belongs to the server that issued it.
  if (!session || session->server != api::server_address()) return std::nullopt;
  return session;
}

Result<Session> require_session() {
  if (auto session = load_session()) return std::move(*session);
  return fail(FailureKind::not_signed_in, "sign in first");
}

Result<void> save_session(const Session& session) {
  const std::string text = text_of(session);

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

namespace vpm::account {

Result<void> export_session(const std::filesystem::path& file) {
  auto session = require_session();
  if (!session) return fail(session.error());
  session->shared = true;
  if (auto written = core::write_private_file(file, text_of(*session)); !written)
    return fail("cannot write " + core::path_text(file) + ": " + written.error().text);
  return save_session(*session);
}

Result<std::string> import_session(const std::filesystem::path& file) {
  const auto refused = [&](const std::string& why) {
    return fail(FailureKind::bad_input, "cannot import " + core::path_text(file) + ": " + why);
  };
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return refused(core::last_os_error_text());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return refused(core::last_os_error_text());
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  // A session is a credential: a copy others could read has to be made anew.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return refused("readable or writable by others than its owner (chmod 600 it)");
  std::string bytes;
  auto read = core::read_open_regular_file(fd.get(), kMaxSessionFile, bytes);
  if (!read) return refused("not a session file");
  bytes.resize(read->size());
  auto session = session_of(bytes);
  if (!session) return refused("not a session file");
  if (session->server != api::server_address())
    return refused("the session is for " + session->server + ", not for " + api::server_address());
  session->shared = true;
  if (auto saved = save_session(*session); !saved) return fail(saved.error());
  return session->email;
}

}  // namespace vpm::account
