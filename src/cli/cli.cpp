#include "cli/cli.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/exit_codes.hpp"
#include "cli/report.hpp"
#include "cli/runner.hpp"
#include "core/profile.hpp"

namespace vpm::cli {
namespace {

bool window_option(std::string_view word) {
  for (const std::string_view name : {"--display", "--class", "--name"}) {
    if (word == name || (word.starts_with(name) && word.size() > name.size() && word[name.size()] == '='))
      return true;
  }
  return word.starts_with("--gtk-") || word.starts_with("--gdk-") || word == "--g-fatal-warnings";
}

}  // namespace

bool wants_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!window_option(word)) return true;
    // "--display :1": the value belongs to the option.
    if (word == "--display" || word == "--class" || word == "--name") ++i;
  }
  return false;
}

int run(int argc, char** argv) {
  // A reader that goes (a pipe into "head") must not end the work midway: a write to
  // its pipe fails instead, and the report stops writing there.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> words(argv + 1, argv + argc);
  auto parsed = parse_words(words, stdout, stderr);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  auto& chosen = std::get<Chosen>(parsed);
  // The download folder reaches the installs as the setting does, before any thread.
  if (!chosen.from.empty()) {
    std::error_code error;
    const auto folder = std::filesystem::absolute(chosen.from, error);
    ::setenv("ZQM_DOWNLOAD_FOLDER", (error ? std::filesystem::path(chosen.from) : folder).c_str(), 1);
  }
  // Root installs for every user unless it keeps a folder of its own; the choice holds
  // for this run only (tests run the command line in one process, one run after another).
  if (chosen.system && core::active_profile() != core::Profile::linux_desktop) {
    std::fprintf(stderr, "%s: --system: installs for every user are made under the Linux profile only\n",
                 kProgram);
    return kUsage;
  }
  core::use_system_folders(chosen.system || core::system_folders_by_default());
  struct Reset {
    ~Reset() { core::use_system_folders(false); }
  } reset;
  Report report(choose_style(chosen.json, STDOUT_FILENO), stdout, stderr, chosen.quiet);
  Runner runner(report, std::chrono::seconds(chosen.wait_seconds), chosen.skip_in_use);
  watch_signals(runner);
  const int code = chosen.work(runner);
  if (code == kInterrupted || runner.interrupted()) {
    std::fprintf(stderr, "%s: interrupted\n", kProgram);
    return kInterrupted;
  }
  if (report.output_closed() && code == kDone) {
    std::fprintf(stderr, "%s: standard output was closed; the work went on to its end\n", kProgram);
    return kOutputClosed;
  }
  return code;
}

}  // namespace vpm::cli
