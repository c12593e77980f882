#pragma once
// The note a self-update leaves for the copy it starts, so that the new window can
// say once which version it was updated to.

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::selfupdate {

// $XDG_STATE_HOME/vessik-plugins-manager/updated-to (under the macOS profile, beside
// the change log in ~/Library/Logs).
std::filesystem::path update_note_path();

// Written just before the new copy is started; false when it could not be written
// (the update goes on: the note is a courtesy).
bool leave_update_note(const std::string& version);
void drop_update_note();

// The version the note names when it is this copy's own, once: the note is removed
// whatever it says, so a note an older copy never read does not speak later.
std::optional<std::string> take_update_note();

}  // namespace vpm::selfupdate
