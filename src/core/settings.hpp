#pragma once
// Settings files: what a machine's administrator and its user set once instead of in
// the environment. /etc/vessik-plugins-manager/settings.toml for the machine, then
// $XDG_CONFIG_HOME/vessik-plugins-manager/settings.toml for the user (its keys win);
// a variable set in the environment wins over both.
//
//   server = "https://plugins.example"   # ZQM_SERVER
//   vst3_folder = "~/Audio/VST3"         # ZQM_VST3_DIR (absolute, or under ~/)
//   au_folder = "~/Audio/Components"     # ZQM_AU_DIR
//   proxy = "http://proxy.lan:3128"      # http_proxy and https_proxy
//   retry_pause_ms = 500                 # ZQM_RETRY_PAUSE_MS
//   mirror = "http://cache.lan:8080"     # ZQM_MIRROR
//   download_folder = "/srv/vessik"      # ZQM_DOWNLOAD_FOLDER
//   parallel_downloads = 3               # ZQM_PARALLEL_DOWNLOADS (1 to 8)
//   system_vst3_folder = "/opt/vst3"     # ZQM_SYSTEM_VST3_DIR

#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace vpm::core {

// The files read, the machine's first: ZQM_SYSTEM_SETTINGS names another machine file.
std::vector<std::filesystem::path> settings_files();

// Reads the files that exist and sets each setting's variable where the environment
// does not set it. Call at start, before any thread. A file that cannot be read, is not
// TOML, or holds a key it should not or a value of the wrong kind fails (bad input)
// with "<file>:<line>: <what>", and nothing is set.
Result<void> apply_settings();

}  // namespace vpm::core
