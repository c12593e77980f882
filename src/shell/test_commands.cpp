/*
 * Builds four commands that drive the command table from a test: a returned value, a run of
 * events, a fixed error and a quit. Counts and codes arrive as text, so whole_number parses them
 * before a command acts, and a bad one becomes the command's error.
 */
#include "shell/test_commands.hpp"

#include <charconv>

namespace vpm::shell {
namespace {

// The table reads strings and objects only, so numbers come as digits.
std::expected<std::uint64_t, std::string> whole_number(const std::string& text, const char* key) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check refuses "12x";
  // empty text and values beyond 64 bits set the error.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string(key) + " must be a whole number");
  }
  return value;
}

}  // namespace

std::vector<commands::CommandSpec> test_commands() {
  using commands::command;
  using commands::Context;
  using commands::Outcome;
  return {
      command("test_echo", {"value"}, [](Context&, const Json& value) -> Outcome { return value; }),
      command("test_emit", {"count"},
              [](Context& context, const std::string& count_text) -> Outcome {
                const auto count = whole_number(count_text, "count");
                if (!count) return std::unexpected(count.error());
                for (std::uint64_t i = 0; i < *count; ++i) context.emit("test-event", Json{{"i", i}});
                return Json(nullptr);
              }),
      command("test_fail", {}, [](Context&) -> Outcome { return std::unexpected(kTestFailure); }),
      command("test_quit", {"code"},
              [](Context& context, const std::string& code_text) -> Outcome {
                const auto code = whole_number(code_text, "code");
                // An exit status keeps eight bits, so 256 would come out as 0.
                if (!code || *code > 255) return std::unexpected("code must be a whole number up to 255");
                context.quit(static_cast<int>(*code));
                return Json(nullptr);
              }),
  };
}

}  // namespace vpm::shell
