/*
 * Settles which platform's conventions apply and holds one process-wide flag for the system-wide
 * plug-in folders. platform_profile() reads the variable on each call and reports a wrong value as
 * an error. active_profile() turns that same error into the built-for profile.
 */
#include "core/profile.hpp"

#include <unistd.h>

#include <atomic>

#include "core/env.hpp"
#include "core/text.hpp"

namespace vpm::core {
namespace {

constexpr Profile kBuiltFor =
#ifdef __APPLE__
    Profile::macos;
#else
    Profile::linux_desktop;
#endif

}  // namespace

Result<Profile> platform_profile() {
  const auto value = env("ZQM_PLATFORM");
  if (!value) return kBuiltFor;
  if (*value == "macos") return Profile::macos;
  if (*value == "linux") return Profile::linux_desktop;
  return fail("ZQM_PLATFORM is \"" + lossy_utf8(*value) + "\": it must be \"macos\" or \"linux\"");
}

Profile active_profile() {
  return platform_profile().value_or(kBuiltFor);
}

const char* platform_text(Profile profile) {
  return profile == Profile::macos ? "macos" : "linux";
}

bool has_audio_units(Profile profile) {
  return profile == Profile::macos;
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (auto base = env(variable); base && base->front() == '/') return *base;
  return home_dir() / fallback;
}

namespace {
std::atomic<bool> system_folders{false};
}  // namespace

void use_system_folders(bool chosen) {
  system_folders = chosen;
}

bool using_system_folders() {
  return system_folders;
}

bool system_folders_by_default() {
  // The effective user counts, so a run under sudo is root here. apply_settings() may fill
  // ZQM_VST3_DIR from vst3_folder, so ask this only after it has run.
  return geteuid() == 0 && !env("ZQM_VST3_DIR");
}

}  // namespace vpm::core
