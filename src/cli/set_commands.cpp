// The set files' subcommands: export, which writes the installed set, and apply,
// which makes a set true on this computer.

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cli/command_line.hpp"
#include "cli/plugin_work.hpp"
#include "cli/runner.hpp"
#include "cli/sets.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"

namespace vpm::cli {
namespace {

// A set names a few hundred products at most; a larger file is no set.
constexpr std::size_t kMaxSetFile = std::size_t{16} << 20;

// A failed state call becomes an empty text. In apply that can never match, because read_document
// refuses a set whose platform is empty, so the run stops before anything is installed.
std::string platform_text(Runner& runner) {
  auto state = runner.state();
  return state ? state->platform : std::string();
}

int export_set(Runner& runner, const std::string& file) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  const auto document = sets::make_document(*catalogue, platform_text(runner));
  const auto count = document["products"].size();
  if (file.empty()) {
    if (runner.report().style() == Style::json) {
      // In json mode standard output holds one object per line, so the document travels inside the
      // result record. Otherwise it is printed alone, indented and without a summary line, so that
      // the output can be saved and given to apply.
      runner.report().finish("", document, kDone);
    } else {
      std::fputs((document.dump(2) + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    return kDone;
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << "\n";
    // One test covers opening, writing and flushing, since a stream that failed earlier stays
    // failed. The block closes the file before success is told.
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram, file.c_str());
      return kSomeFailed;
    }
  }
  runner.report().finish(counted(count, "product", "products") + " written to " + file, document, kDone);
  return kDone;
}

// The set file's text: a regular file (a link to one is followed) of a set's size at
// most, so that a device or a link to one cannot fill the memory.
Result<std::string> read_set_file(const std::string& file) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. The kind of file is
  // checked afterwards on the open descriptor, so the path cannot be switched between check and
  // read.
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(FailureKind::bad_input, "cannot read " + file + ": " + core::last_os_error_text());
  std::string text;
  auto read = core::read_open_regular_file(fd.get(), kMaxSetFile, text);
  if (!read) {
    const auto why = read.error() == std::errc::file_too_large     ? std::string("larger than any set file")
                     : read.error() == std::errc::invalid_argument ? std::string("not a regular file")
                                                                   : core::os_error_text(read.error());
    return fail(FailureKind::bad_input, "cannot read " + file + ": " + why);
  }
  // Cut to the size the read answered with, so that nothing beyond it reaches the JSON parser.
  text.resize(read->size());
  return text;
}

struct ApplyArgs {
  std::string file;
  bool dry_run = false;
};

// The file, its contents and its platform are checked before the catalogue is asked for, so a
// wrong file ends with the usage code and no fetch. The plan is then walked once to record every
// step and collect the jobs. Installing comes after that, and its ends are written back into the
// recorded steps.
int apply(Runner& runner, const ApplyArgs& args) {
  auto text = read_set_file(args.file);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.error().c_str());
    return kUsage;
  }
  auto set = sets::read_document(*text);
  if (!set) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, args.file.c_str(), set.error().c_str());
    return kUsage;
  }
  const auto platform = platform_text(runner);
  if (set->platform != platform) {
    std::fprintf(stderr, "%s: %s is a set for %s; this computer takes %s plug-ins\n", kProgram,
                 args.file.c_str(), set->platform.c_str(), platform.c_str());
    return kUsage;
  }
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  auto& report = runner.report();
  Tally tally;
  Json steps = Json::array();
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  std::vector<InstallJob> jobs;
  // Keeps and failures make no job, so the two lists differ in length. For the steps keep,
  // install, fail, install it holds 1 and 3, and the end of the second job goes to steps[3].
  std::vector<std::size_t> job_steps;  // the step of each job
  for (const auto& step : sets::plan(*set, *catalogue)) {
    Json record = Json::object();
    record["id"] = step.id;
    record["from"] = step.from.empty() ? Json(nullptr) : Json(step.from);
    record["to"] = step.to;
    switch (step.kind) {
      case sets::Step::Kind::keep:
        record["action"] = "keep";
        ++unchanged;
        break;
      case sets::Step::Kind::fail:
        record["action"] = "failed";
        record["error"] = step.reason;
        // A step that cannot be done is told and counted here, on a dry run too, and the remaining
        // entries still go on.
        item_failed(runner, tally, step.id, step.name, Error(step.reason));
        break;
      case sets::Step::Kind::install: {
        record["action"] = "install";
        const auto now = step.from.empty() ? std::string("not installed") : "now " + step.from;
        if (args.dry_run) {
          report.news(step.name + ": would install " + step.to + " (" + now + ")", record);
          ++changed;
          break;
        }
        // The lookup finds the product, since plan gives an install step only to one the same
        // catalogue holds. The catalogue has to stay alive until install_all is through.
        jobs.push_back({catalogue->find(step.id), step.release,
                        step.from.empty() ? "installed " + step.to : step.from + " → " + step.to});
        // Taken before the record is appended below, so the present size is the index the record
        // is about to get.
        job_steps.push_back(steps.size());
        break;
      }
    }
    steps.push_back(record);
  }
  // On a dry run no job was collected, so the list is empty and the loop below changes no record.
  const auto ends = install_all(runner, tally, jobs);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    auto& record = steps[job_steps[i]];
    if (ends[i] == JobEnd::installed) {
      ++changed;
      continue;
    }
    record["action"] = "failed";
    // The record said "install" until now. A job that never began is told apart from one that
    // began and did not succeed.
    record["error"] = ends[i] == JobEnd::not_begun ? "cancelled" : "not installed";
  }
  Json result = Json::object();
  // On a dry run: whether something would change, as a check run of a fleet tool asks.
  result["changed"] = changed > 0;
  result["dry_run"] = args.dry_run;
  result["steps"] = steps;
  // With 2 changed, 5 kept and 1 failed the line is "2 changed, 5 unchanged, 1 failed". A real run
  // says "nothing to change" only when nothing failed; a dry run may say "nothing to change, 1
  // failed".
  std::string line;
  if (args.dry_run)
    line = changed == 0 ? "nothing to change" : "would change " + std::to_string(changed);
  else
    line = changed == 0 && tally.failed.empty()
               ? "nothing to change"
               : std::to_string(changed) + " changed, " + std::to_string(unchanged) + " unchanged";
  if (!tally.failed.empty()) line += ", " + std::to_string(tally.failed.size()) + " failed";
  report.finish(line, result, tally.code);
  return tally.code;
}

}  // namespace

void add_set_commands(Family& family) {
  // The command line is parsed after this function has returned, so the value lives on the heap
  // and the lambda's copy of the pointer keeps it alive until the subcommand runs.
  auto file = std::make_shared<std::string>();
  family
      .add("export", "export [FILE]",
           "Writes the set of installed plug-ins as JSON to FILE or standard output.")
      .word("FILE", *file, "Where to write the set (standard output when not given)", false, "FILE")
      .runs([file](Runner& runner) { return export_set(runner, *file); });

  auto args = std::make_shared<ApplyArgs>();
  family
      .add("apply", "apply FILE [--dry-run]",
           "Installs or changes exactly what differs from the set in FILE; --dry-run only tells.")
      .word("FILE", args->file, "A set file written by export", true, "FILE")
      .flag("--dry-run", args->dry_run, "Only tell what would change")
      .runs([args](Runner& runner) { return apply(runner, *args); });
}

}  // namespace vpm::cli
