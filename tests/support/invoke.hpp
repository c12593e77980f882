#pragma once
// Runs tools/invoke in a child process with an environment of the test's choosing.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vpm::test {

struct InvokeResult {
  int status = -1;           // the harness's exit status
  Json out;                  // the one stdout line, parsed ({"ok": ...} or {"error": ...})
  std::vector<Json> events;  // every {"event", "payload"} line of stderr, in order
  std::string err;           // the whole of stderr
  double seconds = 0;        // wall time of the run

  bool ok() const { return status == 0 && out.contains("ok"); }
  const Json& result() const { return out.at("ok"); }
  std::string error() const { return out.contains("error") ? out.at("error").get<std::string>() : ""; }
};

// The environment for the child: PATH, LANG and TMPDIR are kept from this process;
// nothing else is inherited. A value of std::nullopt leaves the variable out.
using EnvMap = std::map<std::string, std::optional<std::string>>;

// The environment of a child harness: a few variables of this process (the search path,
// the language, the sanitizers' options), then `env` (a value set, nothing removed).
std::vector<std::string> child_environment(const EnvMap& env);

InvokeResult invoke(const std::string& command, const Json& args = Json::object(), const EnvMap& env = {},
                    const std::string& cwd = "");

// The same run under a wrapper program: `wrapper` (its absolute path first, then its
// words) runs the harness with the command, as `strace -e inject=...` does.
InvokeResult invoke_under(const std::vector<std::string>& wrapper, const std::string& command,
                          const Json& args = Json::object(), const EnvMap& env = {},
                          const std::string& cwd = "");

}  // namespace vpm::test
