#pragma once
// The application's commands for a test: the command table in this process, and the
// same environment for running a command in a child process through tools/invoke.
// Tests make the table only through this class, so that a change in how the table
// is built is made here once.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"
#include "support/invoke.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {

class TestApp {
 public:
  struct Options {
    // The variables the commands read (HOME, TMPDIR, ZQM_SERVER, ...). They are set in
    // this process while the object lives (restored afterwards) and handed to every
    // child; std::nullopt removes the variable from both.
    // (Every member has an initializer, so that designated initializers may leave any out.)
    EnvMap env = {};
    platform::Platform* platform = nullptr;  // the system's when none
    commands::EventSink* sink = nullptr;     // events() keeps them when none
    std::function<void(int)> quit = {};      // the application's exit; ignored when none
  };

  TestApp();
  explicit TestApp(Options options);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Sets (a value) or removes (std::nullopt) a variable for both kinds of run from now on.
  void set_env(const std::string& name, std::optional<std::string> value);
  // The variables for a child run, with `more` over them.
  EnvMap env(const EnvMap& more = {}) const;

  // A call in this process, answered on the calling thread.
  commands::Outcome call(const std::string& name, const Json& args = Json::object()) {
    return table_.call_sync(name, args);
  }
  // The same command run by tools/invoke in a child process with env(more).
  InvokeResult invoke(const std::string& name, const Json& args = Json::object(), const EnvMap& more = {},
                      const std::string& cwd = "") const;

  commands::CommandTable& table() { return table_; }
  // The events of the in-process calls, when the object keeps them (no sink given).
  std::vector<RecordedEvent> events() const { return recorder_.events(); }

 private:
  void apply(const std::string& name, const std::optional<std::string>& value);

  EnvMap env_;
  // The cache of a test that names neither HOME nor XDG_CACHE_HOME: its own, so that
  // tests running at once never share the cache's locks and kept files.
  std::optional<TempDir> own_cache_;
  // This process's values before the object changed them, to restore at the end.
  std::map<std::string, std::optional<std::string>> saved_;
  EventRecorder recorder_;
  commands::CommandTable table_;
};

}  // namespace vpm::test
