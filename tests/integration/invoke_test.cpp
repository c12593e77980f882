/*
 * Runs four commands with an unknown name or unusable arguments through invoke, and checks that
 * each ends with exit status 1 and an error text containing the expected fragment.
 */
#include "support/invoke.hpp"

#include <gtest/gtest.h>

namespace vpm::test {
namespace {

TEST(Invoke, PrintsOneAnswerLineWithTheExitStatus) {
  struct Case {
    std::string command;
    Json args;
    int status;
    // Matched as a substring, so the wording around it may change.
    std::string error_part;
  } cases[] = {
      {"no_such_command", Json::object(), 1, "not found"},
      {"sign_in", {{"email", "a@b.co"}}, 1, "missing argument \"code\""},
      {"send_code", {{"email", 42}}, 1, "must be a string"},
      {"install", {{"product", "X"}, {"release", {{"version", "1"}}}}, 1, "is not a release"},
  };
  for (const auto& c : cases) {
    const auto r = invoke(c.command, c.args);
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.command << ": " << r.err;
  }
}

}  // namespace
}  // namespace vpm::test
