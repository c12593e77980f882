/*
 * Gives tests scratch folders, scoped environment variables and whole-file input and output. Both
 * classes undo their work in the destructor: TempDir deletes its folder, and ScopedEnv puts the
 * saved value back through set_env. A variable that was unset at the start is saved as an empty
 * optional, so it ends up unset again and not merely empty.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vpm::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vpm-test-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so it needs the writable buffer, and the real name is
  // known after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back write access that a test may have taken away, so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because chmod follows them and would change a target that may lie outside
    // the folder. The mode is set before the increment, which opens the folder to descend into it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  if (const char* value = std::getenv(name)) saved_ = value;
}

// The delegated constructor saves the old value before set_env replaces it.
ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Json json_of(const std::string& text) {
  auto value = core::parse_json(text);
  if (!value) throw std::runtime_error("bad JSON in the test: " + text);
  return *value;
}

std::string read_back(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vpm::test
