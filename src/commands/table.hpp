#pragma once
// The command table: names, argument keys and types, and running a body on a
// worker thread of its own. It knows nothing of the window; any driver (the
// shell, tools/invoke, the tests) hands it calls and receives the answers.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vpm::commands {

// A command's answer: its JSON result, or its error text.
using Outcome = Result<Json>;

// Runs one call: checks the arguments, then runs the body with them.
using Invoke = std::function<Outcome(Context&, const Json& args)>;

struct CommandSpec {
  std::string name;
  Invoke invoke;
};

namespace detail {

// The JSON type a body parameter asks for: a string, or an object.
template <class T>
struct Arg;

template <>
struct Arg<std::string> {
  static constexpr const char* kind = "a string";
  static bool fits(const Json& value) { return value.is_string(); }
  static const std::string& get(const Json& value) { return value.get_ref<const std::string&>(); }
};

template <>
struct Arg<Json> {
  static constexpr const char* kind = "an object";
  static bool fits(const Json& value) { return value.is_object(); }
  static const Json& get(const Json& value) { return value; }
};

struct ArgCheck {
  std::string_view key;
  const char* kind;
  bool (*fits)(const Json&);
};

// The first fault of the arguments, in declared order, as the caller reads it.
std::optional<std::string> check_args(const std::string& command, const Json& args,
                                      std::span<const ArgCheck> declared);

// The parameter types of a body: a function pointer or a lambda taking (Context&, A...).
template <class F>
struct BodyArgs : BodyArgs<decltype(&F::operator())> {};
template <class... A>
struct BodyArgs<Outcome (*)(Context&, A...)> {
  using Types = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class... A>
struct BodyArgs<Outcome (C::*)(Context&, A...) const> {
  using Types = std::tuple<std::remove_cvref_t<A>...>;
};

template <class F, class... A>
Invoke make_invoke(const std::string& name, std::array<std::string_view, sizeof...(A)> keys, F body,
                   std::tuple<A...>*) {
  return [name, keys, body](Context& context, const Json& args) -> Outcome {
    static constexpr std::array<ArgCheck, sizeof...(A)> kinds{ArgCheck{{}, Arg<A>::kind, &Arg<A>::fits}...};
    std::array<ArgCheck, sizeof...(A)> declared = kinds;
    for (std::size_t i = 0; i < keys.size(); ++i) declared[i].key = keys[i];
    if (auto fault = check_args(name, args, declared)) return fail(FailureKind::bad_input, std::move(*fault));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return body(context, Arg<A>::get(args.at(std::string(keys[I])))...);
    }
    (std::index_sequence_for<A...>{});
  };
}

}  // namespace detail

// Declares a command whose body takes its arguments by name, in the order of `keys`,
// with the types of its parameters (const std::string&, or const Json& for an object):
//   command("sign_in", {"email", "code"}, &bodies::sign_in)
template <class F, class Types = typename detail::BodyArgs<F>::Types>
CommandSpec command(std::string name, std::array<std::string_view, std::tuple_size_v<Types>> keys, F body) {
  auto invoke = detail::make_invoke(name, keys, std::move(body), static_cast<Types*>(nullptr));
  return CommandSpec{std::move(name), std::move(invoke)};
}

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

// The application's commands.
std::vector<CommandSpec> app_commands();

// What a driver that opens the application does once before the first call: clears
// away what runs of the program that were killed left behind.
void application_starting();

}  // namespace vpm::commands
