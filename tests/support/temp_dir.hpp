#pragma once
// Small helpers for the native tests: temporary folders and environment variables.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vpm::test {

// The address most tests sign in with.
inline constexpr const char* kEmail = "ann@example.com";

// Writes the bytes as the whole file, making its folders first.
void write_file(const std::filesystem::path& file, const std::string& bytes);

// The whole file, or "" when it cannot be read.
std::string read_back(const std::filesystem::path& file);

// The permission bits of a path (its own, a link not followed); 0 when it is not there.
unsigned mode_of(const std::filesystem::path& path);

// A JSON text of the test's own, which must be valid.
Json json_of(const std::string& text);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (value given) or unsets (nullptr) an environment variable of this process.
void set_env(const char* name, const char* value);

// Restores a variable's value at the end of a scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name);
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vpm::test
