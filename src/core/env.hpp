#pragma once
// Environment reading. Values are read at the moment of use and never cached.

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::core {

// The variable's value when it is set and not empty, whatever its bytes.
std::optional<std::string> env(const char* name);

// The variable's value when it is set and is valid UTF-8 text, even when empty.
std::optional<std::string> env_text(const char* name);

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_nonempty_text(const char* name);

// The user's home folder: HOME, else USERPROFILE (each only when set and not empty), else ".".
std::filesystem::path home_dir();

}  // namespace vpm::core
