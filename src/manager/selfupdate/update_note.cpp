/*
 * Keeps a one-line file that carries a version from the process that performs an update to the
 * copy it starts. leave_update_note writes it, and take_update_note reads and deletes it at the
 * other end.
 */
#include "manager/selfupdate/update_note.hpp"

#include "core/durable.hpp"
#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace vpm::selfupdate {

namespace fs = std::filesystem;

fs::path update_note_path() {
  if (core::active_profile() == core::Profile::macos)
    return core::home_dir() / "Library/Logs/Vessik Plugins Manager/updated-to";
  return core::xdg_dir("XDG_STATE_HOME", ".local/state") / "vessik-plugins-manager/updated-to";
}

bool leave_update_note(const std::string& version) {
  const auto path = update_note_path();
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  // create_directories sets no error for a folder that already exists, so repeated updates still
  // reach the write.
  return !error && core::write_durable_file(path, version + "\n", 0600).has_value();
}

void drop_update_note() {
  std::error_code error;
  fs::remove(update_note_path(), error);
}

std::optional<std::string> take_update_note() {
  const auto path = update_note_path();
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  drop_update_note();
  // The note ends with a line feed, so untrimmed text such as "1.3.0\n" would not equal the
  // version.
  auto version = core::trim(*text);
  if (version != core::app_version()) return std::nullopt;
  return version;
}

}  // namespace vpm::selfupdate
