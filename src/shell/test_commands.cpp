#include "shell/test_commands.hpp"

#include <charconv>

namespace vpm::shell {
namespace {

// The table reads strings and objects only, so numbers come as digits.
std::expected<std::uint64_t, std::string> whole_number(const std::string& text, const char* key) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string(key) + " must be a whole number");
  }
  return value;
}

}  // namespace

std::vector<commands::CommandSpec> test_commands() {
  using commands::Args;
  using commands::ArgType;
  using commands::Context;
  using commands::Outcome;
  return {
      {"test_echo",
       {{"value", ArgType::Object}},
       [](Context&, const Args& args) -> Outcome { return args.object(0); }},
      {"test_emit",
       {{"count", ArgType::String}},
       [](Context& context, const Args& args) -> Outcome {
         const auto count = whole_number(args.str(0), "count");
         if (!count) return std::unexpected(count.error());
         for (std::uint64_t i = 0; i < *count; ++i) context.emit("test-event", Json{{"i", i}});
         return Json(nullptr);
       }},
      {"test_fail", {}, [](Context&, const Args&) -> Outcome { return std::unexpected(kTestFailure); }},
      {"test_quit",
       {{"code", ArgType::String}},
       [](Context& context, const Args& args) -> Outcome {
         const auto code = whole_number(args.str(0), "code");
         if (!code || *code > 255) return std::unexpected("code must be a whole number up to 255");
         context.quit(static_cast<int>(*code));
         return Json(nullptr);
       }},
  };
}

}  // namespace vpm::shell
