#pragma once

#include <filesystem>
#include <string>

namespace vpm::plugins {

// <temporary folder>/vessik-plugins-manager-<pid>-<tag>, where the temporary folder is
// TMPDIR when set, else the system's per-user temporary folder, else "/tmp". Creates nothing.
std::filesystem::path work_folder(const std::string& tag);

}  // namespace vpm::plugins
