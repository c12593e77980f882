#include "shell/test_commands.hpp"

#include <charconv>

namespace vpm::shell {

std::vector<commands::CommandSpec> test_commands() {
  using commands::Args;
  using commands::ArgType;
  using commands::Context;
  using commands::Outcome;
  return {
      {"test_echo", {{"value", ArgType::Object}}, [](Context&, const Args& args) -> Outcome { return args.object(0); }},
      // The table reads strings and objects only, so the count comes as digits.
      {"test_emit", {{"count", ArgType::String}},
       [](Context& context, const Args& args) -> Outcome {
         const std::string& text = args.str(0);
         std::uint64_t count = 0;
         const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
         if (error != std::errc() || end != text.data() + text.size()) {
           return std::unexpected("count must be a whole number");
         }
         for (std::uint64_t i = 0; i < count; ++i) context.emit("test-event", Json{{"i", i}});
         return Json(nullptr);
       }},
      {"test_fail", {}, [](Context&, const Args&) -> Outcome { return std::unexpected(kTestFailure); }},
  };
}

}  // namespace vpm::shell
