// vessik-invoke: runs one command of the application's command table from the
// command line and prints its answer. A test and diagnostics harness, not a
// command line of the application.
//
//   vessik-invoke COMMAND [JSON-ARGS]
//
// stdout: one line, {"ok": <result>} (exit 0) or {"error": "<text>"} (exit 1).
// stderr: one line per event, {"event": "<name>", "payload": {...}}.
// Exit 2: usage error.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/table.hpp"
#include "core/json.hpp"

namespace {

class StderrSink : public vpm::commands::EventSink {
 public:
  void emit(const std::string& name, const vpm::Json& payload) override {
    vpm::Json line = vpm::Json::object();
    line["event"] = name;
    line["payload"] = payload;
    const auto text = vpm::core::dump_compact(line) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

int usage() {
  std::fputs("usage: vessik-invoke COMMAND [JSON-ARGS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  vpm::Json args = vpm::Json::object();
  if (argc == 3) {
    auto parsed = vpm::core::parse_json(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "vessik-invoke: JSON-ARGS is not JSON: %s\n", parsed.error().c_str());
      return usage();
    }
    args = std::move(*parsed);
  }

  StderrSink sink;
  vpm::commands::Context context{sink, vpm::platform::system_platform(), [](int code) {
                                   std::fflush(stdout);
                                   std::fflush(stderr);
                                   _exit(code);
                                 }};
  vpm::commands::CommandTable table(context, vpm::commands::app_commands());
  const auto outcome = table.call_sync(argv[1], args);

  vpm::Json line = vpm::Json::object();
  if (outcome) {
    line["ok"] = *outcome;
  } else {
    line["error"] = outcome.error();
  }
  const auto text = vpm::core::dump_compact(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  // Leave without running static destructors: a command may have left a detached
  // helper thread behind.
  _exit(outcome ? 0 : 1);
}
