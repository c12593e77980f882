// Reading the command line's words, in process: what opens the window, what is help,
// the version or a usage mistake (and where each is printed), and the exit codes of
// failures by their kind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/command_line.hpp"
#include "cli/exit_codes.hpp"
#include "core/version.hpp"
#include "support/capture.hpp"

namespace vpm::cli {
namespace {

using test::Capture;

// The window opens with no arguments or when every argument is a display option or its value. A
// single other word, even an unknown option, selects the command line, so that mistakes are
// reported there.
TEST(CliWords, OnlyGtksDisplayOptionsOpenTheWindow) {
  // The ":1" after --display belongs to that option and does not count as a word of its own, but a
  // "status" behind it does.
  const struct {
    std::vector<const char*> args;
    bool command_line;
  } cases[] = {
      {{}, false},
      {{"--display", ":1"}, false},
      {{"--display=:1", "--gtk-debug=all", "--g-fatal-warnings"}, false},
      {{"--version"}, true},
      {{"-q"}, true},
      {{"--frob"}, true},
      {{"list"}, true},
      {{"--display", ":1", "status"}, true},
  };
  for (const auto& c : cases) {
    // The program name fills argv[0], as in main, so the case without arguments has a count of 1.
    // The array has no closing null pointer, so the function under test must go by the count. The
    // casts only satisfy the char** parameter.
    std::vector<char*> argv{const_cast<char*>("vessik-plugins-manager")};
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    EXPECT_EQ(wants_command_line(static_cast<int>(argv.size()), argv.data()), c.command_line)
        << (c.args.empty() ? "(none)" : c.args.front());
  }
}

TEST(CliWords, HelpVersionAndMistakesAreAnsweredBeforeAnyWork) {
  // An int from parse_words means that everything is already said and the program just exits with
  // that code; a Chosen means that there is work to run. Each case here must end in an int, with
  // help and version on standard output and mistakes on standard error.
  const struct {
    std::vector<std::string> words;
    int code;
    const char* out;  // a part of what goes to standard output ("" for nothing at all)
    const char* err;  // a part of what goes to standard error ("" for nothing at all)
  } cases[] = {
      {{"--version"}, kDone, "vessik-plugins-manager ", ""},
      {{"--help"}, kDone, "apply", ""},
      {{"-h"}, kDone, "sign-in", ""},
      {{"help"}, kDone, "uninstall", ""},
      {{"help", "apply"}, kDone, "--dry-run", ""},
      {{"install", "--help"}, kDone, "PRODUCT[@VERSION]", ""},
      {{"list", "--json", "--help"}, kDone, "--installed", ""},
      {{"frobnicate"}, kUsage, "", "no such subcommand: frobnicate"},
      {{"-q", "frobnicate"}, kUsage, "", "frobnicate"},
      {{"--frob"}, kUsage, "", "--frob"},
      {{"list", "--frob"}, kUsage, "", "--frob"},
      {{"--json", "status", "--frob"}, kUsage, "", "--frob"},
      {{"install"}, kUsage, "", "install"},
      {{"uninstall"}, kUsage, "", "uninstall PRODUCT"},
      {{"sign-in"}, kUsage, "", "sign-in EMAIL"},
      {{"update"}, kUsage, "", "update PRODUCT ... | --all"},
      {{"update", "Vise", "--all"}, kUsage, "", "update"},
      {{"list", "--installed", "--updates"}, kUsage, "", "--installed"},
      {{"help", "frobnicate"}, kUsage, "", "frobnicate"},
      {{"apply", "a.json", "b.json"}, kUsage, "", "b.json"},
      {{"-q"}, kUsage, "", "subcommand"},
  };
  for (const auto& c : cases) {
    // Fresh captures for each case, so no earlier output can satisfy a search.
    Capture out;
    Capture err;
    const auto parsed = parse_words(c.words, out.file(), err.file());
    const auto what = c.words.empty() ? std::string() : c.words.front() + (c.words.size() > 1 ? " …" : "");
    // Has to stop the test on failure, because std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << what;
    EXPECT_EQ(std::get<int>(parsed), c.code) << what;
    const auto printed = out.text();
    const auto said = err.text();
    // Searching for "" succeeds in any text, so the find below cannot prove silence; the empty
    // case needs this exact comparison. The same holds for standard error.
    if (*c.out == '\0') {
      EXPECT_EQ(printed, "") << what;
    }
    EXPECT_NE(printed.find(c.out), std::string::npos) << what << "\n" << printed;
    if (*c.err == '\0') {
      EXPECT_EQ(said, "") << what;
    }
    EXPECT_NE(said.find(c.err), std::string::npos) << what << "\n" << said;
  }
}

TEST(CliWords, TheVersionIsTheProgramsOwn) {
  Capture out;
  Capture err;
  ASSERT_EQ(std::get<int>(parse_words({"--version"}, out.file(), err.file())), kDone);
  // Compares the whole output, including the line end, where the table above looks only for the
  // name.
  EXPECT_EQ(out.text(), "vessik-plugins-manager " + std::string(core::app_version()) + "\n");
}

TEST(CliWords, GlobalOptionsBeforeOrAfterTheSubcommandChooseTheWork) {
  // Options count the same before and after the subcommand, in their short and long forms. After
  // "--" a word is no longer read as an option, so "-odd-id" passes as a product id instead of
  // being a usage mistake.
  const struct {
    std::vector<std::string> words;
    bool json;
    bool quiet;
  } cases[] = {
      {{"list"}, false, false},
      {{"--json", "list"}, true, false},
      {{"list", "--json"}, true, false},
      {{"-q", "install", "Vise", "Ceiling@0.23.1"}, false, true},
      {{"update", "--all", "--quiet"}, false, true},
      {{"apply", "set.json", "--dry-run", "--json", "-q"}, true, true},
      {{"install", "--", "-odd-id"}, false, false},
  };
  for (const auto& c : cases) {
    Capture out;
    Capture err;
    const auto parsed = parse_words(c.words, out.file(), err.file());
    ASSERT_TRUE(std::holds_alternative<Chosen>(parsed)) << c.words.front() << "\n" << err.text();
    const auto& chosen = std::get<Chosen>(parsed);
    // Only the presence of the work is checked; it is not called, so no case installs or updates
    // anything.
    EXPECT_TRUE(chosen.work) << c.words.front();
    EXPECT_EQ(chosen.json, c.json) << c.words.front();
    EXPECT_EQ(chosen.quiet, c.quiet) << c.words.front();
    // The joined text is empty only if both streams are, so parsing a valid command prints
    // nothing.
    EXPECT_EQ(out.text() + err.text(), "") << c.words.front();
  }
}

TEST(CliExitCodes, FollowTheFailuresKind) {
  // The interrupted flag changes the code only for a cancelled failure, from kSomeFailed to
  // kInterrupted; an unreachable server keeps its own code even when interrupted.
  const struct {
    FailureKind kind;
    bool interrupted;
    int code;
  } cases[] = {
      {FailureKind::other, false, kSomeFailed},        {FailureKind::not_signed_in, false, kNotSignedIn},
      {FailureKind::unreachable, false, kUnreachable}, {FailureKind::busy, false, kBusy},
      {FailureKind::bad_input, false, kUsage},         {FailureKind::cancelled, false, kSomeFailed},
      {FailureKind::cancelled, true, kInterrupted},    {FailureKind::unreachable, true, kUnreachable},
  };
  for (const auto& c : cases) {
    // The text plays no part: the same words under another kind give another code.
    EXPECT_EQ(exit_code_for(Error(c.kind, "cannot reach the Vessik server (x)"), c.interrupted), c.code)
        << kind_name(c.kind) << (c.interrupted ? " (interrupted)" : "");
  }
  // Of several items' codes, the one that tells most.
  EXPECT_EQ(more_telling(kSomeFailed, kUnreachable), kUnreachable);
  // The previous pair swapped: the result must not depend on which item failed first.
  EXPECT_EQ(more_telling(kUnreachable, kSomeFailed), kUnreachable);
  EXPECT_EQ(more_telling(kUnreachable, kNotSignedIn), kUnreachable);
  // Together with the checks around it this ranks kDone below kSomeFailed, that below
  // kUnreachable, and kInterrupted above kUnreachable.
  EXPECT_EQ(more_telling(kUnreachable, kInterrupted), kInterrupted);
  EXPECT_EQ(more_telling(kDone, kSomeFailed), kSomeFailed);
}

}  // namespace
}  // namespace vpm::cli
