#pragma once
// Fixtures of the plug-in tests: bundles as the maker ships them, a platform that
// records what the commands hand to it, and entries that even root cannot delete or
// move.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.hpp"
#include "support/test_app.hpp"
#include "support/zip_writer.hpp"

namespace vpm::plugins_test {

using test::ZipEntry;

// The entries of a plug-in bundle "<name>" as the maker ships it: an Info.plist with
// the version, a program with mode 0755, a nested folder and a link to a file inside.
std::vector<ZipEntry> bundle_entries(const std::string& name, const std::string& version);

class RecordingPlatform : public platform::LinuxPlatform {
 public:
  void restart_audio_unit_registry() override { ++registry_restarts; }
  bool reveal(const std::filesystem::path& bundle) override {
    const std::lock_guard lock(mutex_);
    revealed_.push_back(bundle);
    return true;
  }
  std::vector<std::filesystem::path> revealed() const {
    const std::lock_guard lock(mutex_);
    return revealed_;
  }
  std::atomic<int> registry_restarts{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> revealed_;
};

// The application's commands in this process on the recording platform, with the
// variables given set while the object lives. The Trash follows the test's HOME
// unless the test names XDG_DATA_HOME: the machine's own Trash is never touched.
class InProcessCommands {
 public:
  explicit InProcessCommands(test::EnvMap env = {})
      : app({.env = with_home_data(std::move(env)), .platform = &platform}) {}
  commands::Outcome call(const std::string& name, const Json& args) { return app.call(name, args); }
  std::vector<test::RecordedEvent> events() const { return app.events(); }

  RecordingPlatform platform;
  test::TestApp app;

 private:
  static test::EnvMap with_home_data(test::EnvMap env) {
    env.try_emplace("XDG_DATA_HOME", std::nullopt);
    return env;
  }
};

// A folder holding a file that cannot be deleted (an immutable file when running as
// root, a read-only sub-folder otherwise), so that removing the folder fails midway.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& folder);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

 private:
  std::filesystem::path locked_;
  bool immutable_ = false;
};

// An entry that cannot be moved away: immutable when running as root, else (a folder
// only) without write permission, which moving a folder to another folder needs.
class Unmovable {
 public:
  explicit Unmovable(const std::filesystem::path& entry);
  ~Unmovable();
  Unmovable(const Unmovable&) = delete;
  Unmovable& operator=(const Unmovable&) = delete;

 private:
  std::filesystem::path entry_;
  bool immutable_ = false;
};

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace vpm::plugins_test
