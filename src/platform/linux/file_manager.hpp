#pragma once
// The desktop's file manager asked over D-Bus to show an entry selected in its
// folder (the FileManager1 interface that file managers on Linux offer).

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::platform {

// The session bus this process would use: DBUS_SESSION_BUS_ADDRESS, else the user's
// bus socket under XDG_RUNTIME_DIR when there is one; nothing when there is no bus.
std::optional<std::string> session_bus_address();

// Asks the file manager on the session bus to show `entry` selected. False when there
// is no bus, no file manager answers or it answers with an error.
bool show_in_file_manager(const std::filesystem::path& entry);

}  // namespace vpm::platform
