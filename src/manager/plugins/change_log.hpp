#pragma once
// The log of what runs changed in the plug-in folders, for whoever looks after a machine:
// one JSON line per install, update, roll back or uninstall, with its time, the product,
// the version before and after and the outcome. Kept small: past 256 KiB the log moves
// to "changes.log.1" (replacing the one before) and starts again.

#include <filesystem>
#include <optional>
#include <string>

namespace vpm::plugins {

struct Change {
  std::string product;
  std::string action;                  // "install" or "uninstall"
  std::optional<std::string> from;     // the version installed before, if any
  std::optional<std::string> to;       // the version asked for
  std::optional<std::string> failure;  // the failure's text; none: done
};

// $XDG_STATE_HOME/vessik-plugins-manager/changes.log, or under the macOS profile
// ~/Library/Logs/Vessik Plugins Manager/changes.log.
std::filesystem::path change_log_path();

// Appends the change (with the time now) to the log. A log that cannot be written
// changes nothing of the work: failures are ignored.
void record_change(const Change& change);

// The version of the product's first bundle in its formats' order that is installed.
std::optional<std::string> installed_version_of(const std::string& product);

}  // namespace vpm::plugins
