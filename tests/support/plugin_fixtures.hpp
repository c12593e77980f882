#pragma once
// Fixtures of the plug-in tests: bundles as the maker ships them, a platform that
// records what the commands hand to it, and an entry that even root cannot delete.

#include <atomic>
#include <filesystem>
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
  std::atomic<int> registry_restarts{0};
};

// The application's commands in this process on the recording platform, with the
// variables given set while the object lives.
class InProcessCommands {
 public:
  explicit InProcessCommands(test::EnvMap env = {}) : app({.env = std::move(env), .platform = &platform}) {}
  commands::Outcome call(const std::string& name, const Json& args) { return app.call(name, args); }
  std::vector<test::RecordedEvent> events() const { return app.events(); }

  RecordingPlatform platform;
  test::TestApp app;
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

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace vpm::plugins_test
