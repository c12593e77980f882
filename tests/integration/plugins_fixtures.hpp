#pragma once
// Fixtures of the plug-in tests: real zip archives written with libarchive, a
// platform that records what the commands hand to it, and an entry that even root
// cannot delete.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/recording_sink.hpp"

namespace vpm::plugins_test {

struct ZipEntry {
  std::string path;
  std::string data;  // a file's contents, or a link's target when `symlink`
  bool symlink = false;
  bool dir = false;
  int mode = 0;  // 0: 0644 for files, 0755 for folders
};

// Writes the entries, names exactly as given ("../x" and "/abs" included).
void write_zip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);

// The entries of a plug-in bundle "<name>" as the maker ships it: an Info.plist with
// the version, a program with mode 0755, a nested folder and a link to a file inside.
std::vector<ZipEntry> bundle_entries(const std::string& name, const std::string& version);

class RecordingPlatform : public platform::LinuxPlatform {
 public:
  void restart_audio_unit_registry() override { ++registry_restarts; }
  std::atomic<int> registry_restarts{0};
};

// The application's command table in this process, with the recording platform and sink.
class InProcessCommands {
 public:
  commands::Outcome call(const std::string& name, const Json& args) { return table.call_sync(name, args); }
  std::vector<test::RecordedEvent> events() const { return sink.events(); }

  test::EventRecorder sink;
  RecordingPlatform platform;
  commands::CommandTable table{commands::Context{sink, platform, [](int) {}}, commands::app_commands()};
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
