#pragma once
// The command table: names, argument keys and types, and running a body on a
// worker thread of its own. It knows nothing of the window; any driver (the
// shell, tools/invoke, the tests) hands it calls and receives the answers.

#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "commands/context.hpp"
#include "core/json.hpp"
#include "manager/catalogue/release.hpp"

namespace vpm::commands {

// A command's answer: its JSON result, or its error text.
using Outcome = std::expected<Json, std::string>;

enum class ArgType { String, Object, Release };

struct ArgSpec {
  std::string key;
  ArgType type;
};

// The arguments of one call, read in the order the command declares them.
class Args {
 public:
  using Value = std::variant<std::string, Json, catalogue::Release>;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}
  const std::string& str(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  const Json& object(std::size_t i) const { return std::get<Json>(values_.at(i)); }
  const catalogue::Release& release(std::size_t i) const { return std::get<catalogue::Release>(values_.at(i)); }

 private:
  std::vector<Value> values_;
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  std::function<Outcome(Context&, const Args&)> body;
};

class CommandTable {
 public:
  CommandTable(Context context, std::vector<CommandSpec> commands);

  // Starts a call and returns at once. `done` receives the one answer, on the call's
  // worker thread. A name not in the table and bad arguments are answered there too,
  // without running the body.
  void call(std::string name, Json args, std::function<void(Outcome)> done);

  // Runs a call on the calling thread and returns its answer (for drivers that wait).
  Outcome call_sync(const std::string& name, const Json& args);

 private:
  Outcome run(const std::string& name, const Json& args);

  Context context_;
  std::vector<CommandSpec> commands_;
};

// The application's fourteen commands.
std::vector<CommandSpec> app_commands();

}  // namespace vpm::commands
