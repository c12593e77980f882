// The account's subcommands: sign-in, sign-out and status.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/runner.hpp"
#include "core/text.hpp"
#include "model/state.hpp"

namespace vpm::cli {
namespace {

// The parser writes into these fields through the references handed over in add_account_commands.
// An empty code means that --code was not given, so sign_in has to ask for one.
struct SignIn {
  std::string email;
  std::string code;
};

int sign_in(Runner& runner, const SignIn& args) {
  std::string code = args.code;
  // Settled once, before the loop overwrites code: testing code.empty() later would take a typed
  // code for one given with --code.
  const bool asking = code.empty();
  if (asking) {
    if (auto sent = runner.call("send_code", Json{{"email", args.email}}); !sent)
      return runner.failed(sent.error());
    // The question goes to standard error, so that standard output stays the report's.
    std::fprintf(stderr, "A code was sent to %s.\n", args.email.c_str());
  }
  // Asked for, a code may be mistyped: a wrong one is asked again, three times in all.
  for (int tries = 1;; ++tries) {
    if (asking) {
      std::fprintf(stderr, "Code: ");
      std::fflush(stderr);
      // At the end of input no code can come any more, so this gives up at once with kUsage and
      // does not spend the remaining tries on an empty code.
      if (!std::getline(std::cin, code)) {
        std::fprintf(stderr, "\n%s: no code given\n", kProgram);
        return kUsage;
      }
      code = core::trim(code);
    }
    auto address = runner.call("sign_in", Json{{"email", args.email}, {"code", code}});
    // A refusal of the server (a wrong or an old code), not an unreachable one.
    if (!address && asking && tries < 3 && address.error().kind == FailureKind::other) {
      std::fprintf(stderr, "%s; try again.\n", address.error().text.c_str());
      continue;
    }
    // Tries 1 and 2 go round again on a refusal; the third refusal ends here, as does any other
    // kind of failure, or the first one when the code came from --code.
    if (!address) return runner.failed(address.error());
    // The address in the answer wins over the one typed; without a string there, the typed one is
    // reported.
    const std::string email = address->is_string() ? address->get<std::string>() : args.email;
    runner.report().finish("Signed in as " + email, Json{{"email", email}}, kDone);
    return kDone;
  }
}

struct SessionArgs {
  std::string action;
  std::string file;
};

// The parser takes any word as ACTION, so the check that it is export or import is made here, by
// falling through both branches to the usage message.
int session(Runner& runner, const SessionArgs& args) {
  if (args.action == "export") {
    if (auto out = runner.call("session_export", Json{{"file", args.file}}); !out)
      return runner.failed(out.error());
    runner.report().finish("Session written to " + args.file + " (keep it secret)", Json{{"file", args.file}},
                           kDone);
    return kDone;
  }
  if (args.action == "import") {
    auto address = runner.call("session_import", Json{{"file", args.file}});
    if (!address) return runner.failed(address.error());
    const std::string email = address->is_string() ? address->get<std::string>() : std::string();
    runner.report().finish("Signed in as " + email, Json{{"email", email}}, kDone);
    return kDone;
  }
  std::fprintf(stderr, "%s: session: \"%s\" is neither export nor import\n", kProgram, args.action.c_str());
  return kUsage;
}

int sign_out(Runner& runner) {
  if (auto out = runner.call("sign_out"); !out) return runner.failed(out.error());
  runner.report().finish("Signed out", Json::object(), kDone);
  return kDone;
}

// Both calls must succeed before anything is reported, so a failure of the second leaves no
// half-written status on standard output.
int status(Runner& runner) {
  auto answer = runner.call("state");
  if (!answer) return runner.failed(answer.error());
  auto folders = runner.call("plugin_folders");
  if (!folders) return runner.failed(folders.error());
  const auto state = model::read_state(*answer);
  // A format that is missing or not a string gives an empty text, so its line still appears with
  // nothing after the colon.
  const auto folder = [&](const char* format) {
    const auto found = folders->find(format);
    return found != folders->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::vector<std::string> lines{
      state.signed_in ? "Signed in as " + state.email.value_or("") : std::string("Not signed in"),
      "Server: " + state.server,
      "Version: " + state.version,
      "Platform: " + state.platform,
      "Computer: " + state.computer,
      "VST3 folder: " + folder("vst3")};
  // The Linux profile has no Audio Units, so no folder for them.
  if (folders->contains("au")) lines.push_back("AU folder: " + folder("au"));
  // In JSON style these lines are left out: the object passed to finish below holds the whole
  // state and the folders.
  if (runner.report().style() != Style::json) {
    for (const auto& line : lines) runner.report().answer(line, Json());
  }
  // The moves empty answer and folders, so they must come after read_state and after the last use
  // of the folder lookup above.
  Json result = std::move(*answer);
  result["folders"] = std::move(*folders);
  runner.report().finish("", result, kDone);
  return kDone;
}

}  // namespace

// The argument structs are shared because the work runs after this function and the parser are
// gone: the parser fills them by reference, and the captured pointer keeps them alive until the
// work has read them.
void add_account_commands(Family& family) {
  auto args = std::make_shared<SignIn>();
  family
      .add("sign-in", "sign-in EMAIL [--code CODE]",
           "Sends a sign-in code to EMAIL and asks for it; --code signs in with a code already received.")
      .word("EMAIL", args->email, "The account's e-mail address", true)
      .option("--code", args->code, "A code already received", "CODE")
      .runs([args](Runner& runner) { return sign_in(runner, *args); });
  family.add("sign-out", "sign-out", "Signs out; the installed plug-ins stay.").runs(&sign_out);
  auto shared = std::make_shared<SessionArgs>();
  family
      .add("session", "session export|import FILE",
           "Writes this machine's session to FILE, or signs in with a FILE written so on another machine "
           "(only its owner may read it).")
      .word("ACTION", shared->action, "export or import", true)
      .word("FILE", shared->file, "The session file", true)
      .runs([shared](Runner& runner) { return session(runner, *shared); });
  family
      .add("status", "status",
           "Tells the signed-in address, the server, the version, the platform and the plug-in folders.")
      .runs(&status);
}

}  // namespace vpm::cli
