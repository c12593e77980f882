/*
 * Turns the program's words into either an exit code or a Chosen with the work to run, using
 * CLI11. parse_words sets up the global options, lets each family declare its subcommands through
 * Family and Subcommand, checks the leading words itself and then has CLI11 parse the rest.
 * Parsing runs no work: the callback of the subcommand only stores its function in Chosen, which
 * the caller runs later. The formatter has to be in place before the first subcommand is added,
 * because Family::add records the synopsis in it. Help, version and mistakes are gathered in
 * buffers and printed just before returning.
 */
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "cli/exit_codes.hpp"
#include "cli/runner.hpp"
#include "core/version.hpp"

namespace vpm::cli {
namespace {

constexpr const char* kGlobal = "[--json] [-q]";

// Usage lines in the program's own words: the synopsis each subcommand declared.
class Formatter : public CLI::Formatter {
 public:
  // Keyed by subcommand name and filled by Family::add; the program's own name is not in it, which
  // is how make_usage tells the top level from a subcommand.
  std::map<std::string, std::string> synopses;

  std::string make_usage(const CLI::App* app, std::string) const override {
    const auto found = synopses.find(app->get_name());
    if (found != synopses.end())
      return std::string("usage: ") + kProgram + " " + kGlobal + " " + found->second + "\n";
    return std::string("usage: ") + kProgram + " " + kGlobal + " SUBCOMMAND [OPTIONS] [ARGUMENTS]\n       " +
           kProgram + "   (no arguments: opens the window)\n";
  }

  // The closing notes belong to the top-level help only; a subcommand, which has a parent, gets
  // CLI11's own footer.
  std::string make_footer(const CLI::App* app) const override {
    if (app->get_parent() != nullptr) return CLI::Formatter::make_footer(app);
    return std::string(
               "\n--json prints one JSON object per line on standard output; -q prints no progress "
               "and no news.\n") +
           kProgram + " SUBCOMMAND --help tells more; man " + kProgram + " tells everything.\n";
  }
};

// The unchecked cast holds only because parse_words installs a Formatter on the app first; with
// another formatter there, it would be undefined behaviour.
std::shared_ptr<Formatter> formatter_of(const CLI::App& app) {
  return std::static_pointer_cast<Formatter>(app.get_formatter());
}

// "vessik-plugins-manager: <what>", the usage of the subcommand being read and where
// to read more.
std::string usage_failure(const CLI::App* app, const CLI::Error& error) {
  // Without a filter, get_subcommands gives the subcommands met in this parse, so the walk ends at
  // the deepest one read, or at app itself when the mistake came before any.
  const CLI::App* sub = app;
  while (!sub->get_subcommands().empty()) sub = sub->get_subcommands().front();
  std::string text = std::string(kProgram) + ": " + error.what() + "\n";
  text += formatter_of(*app)->make_usage(sub, sub->get_name());
  text += "try: " + std::string(kProgram) + (sub == app ? "" : " " + sub->get_name()) + " --help\n";
  return text;
}

// The filter that accepts everything makes CLI11 return all declared subcommands, not just the
// parsed ones, so this also works before the parse.
const CLI::App* find_sub(const CLI::App& app, const std::string& name) {
  for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

}  // namespace

Subcommand Family::add(const std::string& name, const std::string& synopsis, const std::string& summary) {
  formatter_of(app_)->synopses[name] = synopsis;
  auto* sub = app_.add_subcommand(name, summary);
  // The global options may come after the subcommand too: "list --json".
  sub->fallthrough();
  return Subcommand(*sub, chosen_);
}

// CLI11 tells a positional word from an option by the name alone: without leading dashes it is
// read by its place. The variable behind into must live until the parse is over.
Subcommand& Subcommand::word(const std::string& name, std::string& into, const std::string& help,
                             bool required, const std::string& shown) {
  auto* option = app_.add_option(name, into, help);
  if (required) option->required();
  if (!shown.empty()) option->type_name(shown);
  return *this;
}

Subcommand& Subcommand::words(const std::string& name, std::vector<std::string>& into,
                              const std::string& help, bool required, const std::string& shown) {
  auto* option = app_.add_option(name, into, help);
  if (required) option->required();
  if (!shown.empty()) option->type_name(shown);
  return *this;
}

Subcommand& Subcommand::option(const std::string& name, std::string& into, const std::string& help,
                               const std::string& shown, bool required) {
  auto* option = app_.add_option(name, into, help);
  if (!shown.empty()) option->type_name(shown);
  if (required) option->required();
  return *this;
}

Subcommand& Subcommand::flag(const std::string& name, bool& into, const std::string& help) {
  app_.add_flag(name, into, help);
  return *this;
}

// The names must already be declared on this subcommand, since get_option throws for an unknown
// one; so this call comes after the flags, options and words it lists.
Subcommand& Subcommand::one_of(const std::vector<std::string>& names, bool required) {
  for (const auto& one : names) {
    for (const auto& other : names) {
      if (one != other) app_.get_option(one)->excludes(app_.get_option(other));
    }
  }
  if (required) {
    // Exactly one of these, whatever other options the subcommand takes (they exclude
    // each other above; here at least one).
    app_.parse_complete_callback([&app = app_, names] {
      for (const auto& name : names) {
        if (app.get_option(name)->count() > 0) return;
      }
      std::string listed;
      for (const auto& name : names) listed += (listed.empty() ? "" : ",") + name;
      // Thrown during the parse, this reaches the ParseError handler in parse_words and ends as a
      // usage mistake with kUsage.
      throw CLI::RequiredError("Exactly 1 option from [" + listed + "] is required",
                               CLI::ExitCodes::RequiredError);
    });
  }
  return *this;
}

// The callback copies the work into Chosen and does not call it, so a mistake found anywhere in
// the words is reported before any work begins.
Subcommand& Subcommand::runs(std::function<int(Runner&)> work) {
  app_.callback([&chosen = chosen_, work = std::move(work)] { chosen.work = work; });
  return *this;
}

std::variant<Chosen, int> parse_words(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  Chosen chosen;
  CLI::App app("Installs and updates Vessik's plug-ins on this computer.", kProgram);
  app.formatter(std::make_shared<Formatter>());
  app.failure_message(usage_failure);
  // Exactly one subcommand: none at all or a second one is a usage mistake.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(kProgram) + " " + std::string(core::app_version()),
                       "Tells the program's version");
  app.add_flag("--json", chosen.json, "One JSON object per line on standard output, and nothing else there");
  app.add_flag("-q,--quiet", chosen.quiet, "No progress and no news: only answers and failures");
  app.add_option(
         "--wait", chosen.wait_seconds,
         "How long to wait for another run on the same product (default 300; 0: fail at once, exit 5)")
      ->type_name("SECONDS");
  app.add_option("--from", chosen.from,
                 "Take release files from this download folder when their SHA-256 matches (see download)")
      ->type_name("FOLDER");
  app.add_flag("--skip-in-use", chosen.skip_in_use,
               "Leave a plug-in that a running program has loaded for the next run, instead of changing it");
  app.add_flag("--system", chosen.system,
               "Install, update and remove for every user of this computer (/usr/local/lib/vst3; the "
               "default for root without a VST3 folder of its own)");

  Family family(app, chosen);
  add_account_commands(family);
  add_catalogue_commands(family);
  add_plugin_commands(family);
  add_presets_commands(family);
  add_set_commands(family);

  family.add("help", "help [SUBCOMMAND]", "Tells how to use the command line or one subcommand.");
  auto& help = *app.get_subcommand("help");
  // Shared between the option that fills it, the callback that checks it and the handler below
  // that picks the help to print.
  auto topic = std::make_shared<std::string>();
  help.add_option("SUBCOMMAND", *topic, "The subcommand to tell about");
  help.callback([&app, topic] {
    if (!topic->empty() && (*topic == "help" || find_sub(app, *topic) == nullptr))
      throw CLI::ValidationError("no such subcommand: " + *topic);
    throw CLI::CallForHelp();
  });

  // A word where the subcommand belongs that names none, or an option the program
  // does not know before it, is said as such (CLI11 would only ask for a subcommand).
  bool skip_value = false;
  // Looks only as far as the first word that is neither a global option nor its value. With
  // "--wait 10 lst", 10 is skipped as the value and "lst" is reported as no such subcommand; with
  // "list --jso", the loop stops at list and CLI11 judges the rest.
  for (const auto& word : words) {
    if (word == "--json" || word == "-q" || word == "--quiet" || word == "--skip-in-use" ||
        word == "--system" || word.starts_with("--wait=") || word.starts_with("--from="))
      continue;
    if (word == "--wait" || word == "--from") {
      skip_value = true;
      continue;
    }
    if (skip_value) {
      skip_value = false;
      continue;
    }
    const bool known_option = word == "-h" || word == "--help" || word == "--version" || word == "--";
    const char* fault = word.starts_with("-")
                            ? (known_option ? nullptr : "unknown option")
                            : (find_sub(app, word) == nullptr ? "no such subcommand" : nullptr);
    if (fault != nullptr) {
      std::fprintf(err, "%s: %s: %s\ntry: %s --help\n", kProgram, fault, word.c_str(), kProgram);
      return kUsage;
    }
    break;
  }

  std::ostringstream printed;
  std::ostringstream mistakes;
  // CLI11 takes a vector of words from its back, so they go in reversed: "list --json" is passed
  // as "--json", "list".
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  int code = kDone;
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& asked) {
    // "help [SUBCOMMAND]" tells what "[SUBCOMMAND] --help" tells.
    if (const auto* helper = find_sub(app, "help"); helper != nullptr && helper->parsed()) {
      const CLI::App* about = topic->empty() ? &app : find_sub(app, *topic);
      printed << app.get_formatter()->make_help(about, about->get_name(), CLI::AppFormatMode::Normal);
    } else {
      code = app.exit(asked, printed, mistakes);
    }
  } catch (const CLI::ParseError& error) {
    code = app.exit(error, printed, mistakes);
    // CLI11 has its own code for each kind of mistake; all of them become kUsage. --version also
    // arrives here as an exception, but with code 0, and keeps it.
    if (code != kDone) code = kUsage;
  }
  std::fputs(printed.str().c_str(), out);
  std::fputs(mistakes.str().c_str(), err);
  // Printed text with kDone means that help or the version was the whole request, so the run ends
  // here with 0 and no work.
  if (!printed.str().empty() || !mistakes.str().empty() || code != kDone) return code;
  if (!chosen.work) {
    std::fprintf(err, "%s: no subcommand given\ntry: %s --help\n", kProgram, kProgram);
    return kUsage;
  }
  return chosen;
}

}  // namespace vpm::cli
