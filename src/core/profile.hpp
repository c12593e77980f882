#pragma once
// The platform profile: which system's conventions the program follows. It decides the
// platform text the program asks the server for, the default folders and the plug-in
// formats; nothing else. ZQM_PLATFORM ("macos" or "linux") chooses it, read at the
// moment of use like every other variable; unset or empty means the system the program
// was built for.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace vpm::core {

enum class Profile { macos, linux_desktop };

// The profile ZQM_PLATFORM names, else the built-for system's. Any other value is an
// error that names it: a misspelt value never falls back silently.
Result<Profile> platform_profile();

// platform_profile(), or the built-for system's when the variable names no profile.
// The command table refuses every command first in that case, so code under a
// command sees only a valid profile.
Profile active_profile();

// "macos" or "linux": the releases the server offers for the profile carry this text.
const char* platform_text(Profile profile);

// Whether the profile has Audio Units besides VST3.
bool has_audio_units(Profile profile);

// The base directory a variable such as XDG_CONFIG_HOME names when it holds an
// absolute path, else home_dir()/fallback (a relative or empty value is ignored).
std::filesystem::path xdg_dir(const char* variable, const char* fallback);

// Whether installs, updates and removals act on the plug-in folders for every user
// instead of the user's: the command line's choice for one run (--system, or root as
// system_folders_by_default says), honoured under the Linux profile only. The window
// never makes it and acts for its user.
void use_system_folders(bool chosen);
bool using_system_folders();

// Root, with no VST3 folder of its own set (ZQM_VST3_DIR or the vst3_folder setting).
bool system_folders_by_default();

}  // namespace vpm::core
