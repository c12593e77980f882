#pragma once
// Reading the program's words: the global options (--json, -q, --version, --help),
// the subcommand and its arguments, each family of subcommands declaring its own
// (account, catalogue, plugins, presets, sets). Help, the version and every usage
// mistake are answered here, before any work.

#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace vpm::cli {

class Runner;

// The work the words asked for, bound to its arguments.
struct Chosen {
  bool json = false;
  bool quiet = false;
  // How long a piece of work on a product waits for another run on it (--wait).
  unsigned wait_seconds = 300;
  // --skip-in-use: leave a product that a running program has loaded for the next run.
  bool skip_in_use = false;
  // --system: install, update and remove in the folder for every user (Linux).
  bool system = false;
  // --from FOLDER: a download folder to take release files from (see `download`).
  std::string from;
  std::function<int(Runner&)> work;
};

// The words after the program's name. Help and --version are printed on `out` (exit
// 0), usage mistakes on `err` (exit 2); otherwise the chosen work.
std::variant<Chosen, int> parse_words(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// One subcommand as its family declares it: its words, options and flags, each read
// into a place of the family's, and the work they choose. (Only command_line.cpp sees
// the parsing library: the families compile without it.)
class Subcommand {
 public:
  Subcommand(CLI::App& app, Chosen& chosen) : app_(app), chosen_(chosen) {}

  // A word in its place (`shown` names it in the help when given).
  Subcommand& word(const std::string& name, std::string& into, const std::string& help, bool required,
                   const std::string& shown = "");
  // Every word left.
  Subcommand& words(const std::string& name, std::vector<std::string>& into, const std::string& help,
                    bool required, const std::string& shown = "");
  // "--name VALUE" or "--name=VALUE".
  Subcommand& option(const std::string& name, std::string& into, const std::string& help,
                     const std::string& shown = "", bool required = false);
  Subcommand& flag(const std::string& name, bool& into, const std::string& help);
  // At most one of these words, options and flags; with `required`, exactly one.
  Subcommand& one_of(const std::vector<std::string>& names, bool required);
  // The work, once the words were read.
  Subcommand& runs(std::function<int(Runner&)> work);

 private:
  CLI::App& app_;
  Chosen& chosen_;
};

// What a family of subcommands declares itself with.
class Family {
 public:
  Family(CLI::App& app, Chosen& chosen) : app_(app), chosen_(chosen) {}

  // A subcommand with its synopsis (after the program's name, for usage lines) and
  // one line of what it does.
  Subcommand add(const std::string& name, const std::string& synopsis, const std::string& summary);

 private:
  CLI::App& app_;
  Chosen& chosen_;
};

// One per file of subcommands.
void add_account_commands(Family& family);
void add_catalogue_commands(Family& family);
void add_plugin_commands(Family& family);
void add_presets_commands(Family& family);
void add_set_commands(Family& family);

}  // namespace vpm::cli
