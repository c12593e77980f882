#include "commands/table.hpp"

#include <exception>
#include <thread>

namespace vpm::commands {
namespace {

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Object:
    case ArgType::Release:
      return "an object";
  }
  return "?";
}

std::expected<Args, std::string> read_args(const CommandSpec& spec, const Json& args) {
  std::vector<Args::Value> values;
  for (const auto& arg : spec.args) {
    const auto prefix = "invalid arguments for command " + spec.name + ": ";
    if (!args.is_object() || !args.contains(arg.key)) {
      return std::unexpected(prefix + "missing argument \"" + arg.key + "\"");
    }
    const Json& value = args.at(arg.key);
    const bool type_ok = arg.type == ArgType::String ? value.is_string() : value.is_object();
    if (!type_ok) {
      return std::unexpected(prefix + "argument \"" + arg.key + "\" must be " + type_name(arg.type));
    }
    switch (arg.type) {
      case ArgType::String:
        values.emplace_back(value.get<std::string>());
        break;
      case ArgType::Object:
        values.emplace_back(value);
        break;
      case ArgType::Release: {
        auto release = catalogue::read_release(value);
        if (!release) {
          return std::unexpected(prefix + "argument \"" + arg.key + "\" is not a release: " + release.error());
        }
        values.emplace_back(std::move(*release));
        break;
      }
    }
  }
  return Args(std::move(values));
}

}  // namespace

CommandTable::CommandTable(Context context, std::vector<CommandSpec> commands)
    : context_(std::move(context)), commands_(std::move(commands)) {}

Outcome CommandTable::run(const std::string& name, const Json& args) {
  const CommandSpec* spec = nullptr;
  for (const auto& command : commands_) {
    if (command.name == name) {
      spec = &command;
      break;
    }
  }
  if (spec == nullptr) return std::unexpected("command " + name + " not found");
  auto read = read_args(*spec, args);
  if (!read) return std::unexpected(read.error());
  try {
    return spec->body(context_, *read);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("the command ") + name + " stopped unexpectedly: " + error.what());
  } catch (...) {
    return std::unexpected(std::string("the command ") + name + " stopped unexpectedly");
  }
}

void CommandTable::call(std::string name, Json args, std::function<void(Outcome)> done) {
  // One thread per running call: bodies block on files, child processes and the
  // network, and any number of them may run at once.
  std::thread([this, name = std::move(name), args = std::move(args), done = std::move(done)] {
    done(run(name, args));
  }).detach();
}

Outcome CommandTable::call_sync(const std::string& name, const Json& args) { return run(name, args); }

}  // namespace vpm::commands
