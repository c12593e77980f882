/*
 * Turns getenv's borrowed pointers into owned strings, so a later change to the environment cannot
 * invalidate what a caller holds; an unset variable and a rejected value give the same nullopt.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace vpm::core {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_nonempty_text(const char* name) {
  auto value = env_text(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path home_dir() {
  if (auto home = env("HOME")) return *home;
  if (auto profile = env("USERPROFILE")) return *profile;
  return ".";
}

}  // namespace vpm::core
