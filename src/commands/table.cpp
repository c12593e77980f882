#include "commands/table.hpp"

#include <exception>
#include <thread>

#include "core/profile.hpp"

namespace vpm::commands {

std::optional<std::string> detail::check_args(const std::string& command, const Json& args,
                                              std::span<const ArgCheck> declared) {
  for (const auto& arg : declared) {
    const auto prefix = "invalid arguments for command " + command + ": ";
    const std::string key(arg.key);
    if (!args.is_object() || !args.contains(key)) return prefix + "missing argument \"" + key + "\"";
    if (!arg.fits(args.at(key))) return prefix + "argument \"" + key + "\" must be " + arg.kind;
  }
  return std::nullopt;
}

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
  if (spec == nullptr) return fail(FailureKind::bad_input, "command " + name + " not found");
  // Folders, formats and the server's releases all follow the profile: under a
  // misspelt one no command would do what was meant.
  if (auto profile = core::platform_profile(); !profile)
    return fail(FailureKind::bad_input, profile.error().text);
  try {
    return spec->invoke(context_, args);
  } catch (const std::exception& error) {
    return fail(std::string("the command ") + name + " stopped unexpectedly: " + error.what());
  } catch (...) {
    return fail(std::string("the command ") + name + " stopped unexpectedly");
  }
}

void CommandTable::call(std::string name, Json args, std::function<void(Outcome)> done) {
  // One thread per running call: bodies block on files, child processes and the
  // network, and any number of them may run at once.
  std::thread([this, name = std::move(name), args = std::move(args), done = std::move(done)] {
    done(run(name, args));
  }).detach();
}

Outcome CommandTable::call_sync(const std::string& name, const Json& args) {
  return run(name, args);
}

}  // namespace vpm::commands
