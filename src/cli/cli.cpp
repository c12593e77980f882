#include "cli/cli.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/report.hpp"
#include "cli/sets.hpp"
#include "commands/table.hpp"
#include "core/text.hpp"
#include "core/version_order.hpp"
#include "manager/plugins/formats.hpp"

namespace vpm::cli {
namespace {

constexpr const char* kProgram = "vessik-plugins-manager";

// ---- Arguments ----

struct Args {
  std::vector<std::string> words;             // the subcommand's own arguments
  std::set<std::string> flags;                // "--all", "--dry-run", …
  std::map<std::string, std::string> values;  // "--code" → "123456"
  bool has(const std::string& flag) const { return flags.contains(flag); }
  const std::string* value(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
  }
};

class Session;
using Handler = int (*)(Session&, const Args&);

struct Subcommand {
  const char* name;
  const char* synopsis;  // after the program's name
  const char* summary;
  std::vector<std::string> flags;
  std::vector<std::string> valued;
  std::size_t min_words;
  std::size_t max_words;  // SIZE_MAX: any number
  Handler handler;
};

const std::vector<Subcommand>& subcommands();

const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& sub : subcommands()) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

void print_help(std::FILE* to) {
  std::fprintf(to, "usage: %s [--json] SUBCOMMAND [OPTIONS] [ARGUMENTS]\n", kProgram);
  std::fprintf(to, "       %s            (no subcommand: opens the window)\n\nsubcommands:\n", kProgram);
  for (const auto& sub : subcommands()) std::fprintf(to, "  %s\n      %s\n", sub.synopsis, sub.summary);
  std::fprintf(to,
               "\n--json prints one JSON object per line on standard output.\n"
               "%s SUBCOMMAND --help tells more; man %s tells everything.\n",
               kProgram, kProgram);
}

void print_sub_help(const Subcommand& sub, std::FILE* to) {
  std::fprintf(to, "usage: %s [--json] %s\n\n%s\n", kProgram, sub.synopsis, sub.summary);
}

int usage_error(const std::string& text, const Subcommand* sub) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  if (sub)
    std::fprintf(stderr, "usage: %s [--json] %s\n", kProgram, sub->synopsis);
  else
    std::fprintf(stderr, "try: %s --help\n", kProgram);
  return kUsage;
}

// ---- Failures and exit codes ----

int exit_code_for(const std::string& error) {
  if (error == "sign in first" || error == "the session has ended: sign in again") return kNotSignedIn;
  if (error.starts_with("cannot reach ")) return kUnreachable;
  return kSomeFailed;
}

// ---- The command table, Ctrl+C and the report ----

// Runs the commands of the window's table in this process; the events go to the report.
// Ctrl+C cancels the download under way (through the table's cancel_install) and the
// work stops after it.
class Session {
 public:
  explicit Session(Report& report)
      : report_(report),
        context_{report, platform::system_platform(),
                 [](int code) {
                   std::fflush(nullptr);
                   _exit(code);
                 }},
        table_(context_, commands::app_commands()) {}

  Report& report() { return report_; }

  commands::Outcome call(const std::string& name, const Json& args = Json::object()) {
    return table_.call_sync(name, args);
  }

  // The product whose download may be cancelled by Ctrl+C, while it runs.
  void running(const std::string& product) {
    std::lock_guard lock(mutex_);
    running_ = product;
  }

  void interrupt() {
    interrupted_ = true;
    std::string product;
    {
      std::lock_guard lock(mutex_);
      product = running_;
    }
    if (!product.empty()) {
      Json args = Json::object();
      args["product"] = product;
      (void)call("cancel_install", args);
    }
  }

  bool interrupted() const { return interrupted_; }

 private:
  Report& report_;
  commands::Context context_;
  commands::CommandTable table_;
  std::mutex mutex_;
  std::string running_;
  std::atomic<bool> interrupted_{false};
};

// SIGINT and SIGTERM, whichever thread they reach (libraries start threads of their
// own before main), only write a byte to a pipe; a thread of ours reads it and asks the
// work to stop from ordinary code. A second Ctrl+C leaves at once.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_signals(Session& session) {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread([&session] {
    int seen = 0;
    char byte = 0;
    for (;;) {
      const auto got = read(signal_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      if (++seen > 1) {
        std::fflush(nullptr);
        _exit(kInterrupted);
      }
      std::fputs("\ncancelling…\n", stderr);
      session.interrupt();
    }
  }).detach();
}

// ---- The catalogue ----

// A member of an answer by reference (the records are pointed at), or an empty array.
const Json& items(const Json& object, const char* key) {
  static const Json none = Json::array();
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : none;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string name_of(const Json& product) {
  const auto name = text_of(product.value("name", Json()));
  return name.empty() ? text_of(product.value("id", Json())) : name;
}

bool needs_update(const Json& product) {
  const auto installed = sets::installed_version(product);
  const auto& latest = product.value("latest", Json());
  return installed && latest.is_object() &&
         core::version_newer(text_of(latest.value("version", Json())), *installed);
}

std::string status_of(const Json& product) {
  const auto& installed = product.value("installed", Json::object());
  const auto is_dev = [&](const char* format) { return text_of(installed.value(format, Json())) == "dev"; };
  if (needs_update(product)) return "update available";
  if (sets::installed_version(product)) return "installed";
  if (is_dev("vst3") || is_dev("au")) return "development build";
  return product.value("latest", Json()).is_object() ? "not installed" : "coming soon";
}

// The products answer, or the exit code of its failure (told on standard error).
std::variant<Json, int> catalogue(Session& session) {
  auto answer = session.call("products");
  if (!answer) {
    std::fprintf(stderr, "%s: %s\n", kProgram, answer.error().c_str());
    if (exit_code_for(answer.error()) == kNotSignedIn)
      std::fprintf(stderr, "sign in with: %s sign-in EMAIL\n", kProgram);
    return exit_code_for(answer.error());
  }
  if (answer->contains("offline") && (*answer)["offline"].is_object()) {
    const auto& offline = (*answer)["offline"];
    std::fprintf(stderr, "%s: offline: the list kept from %s (%s)\n", kProgram,
                 text_of(offline.value("saved", Json())).c_str(),
                 text_of(offline.value("reason", Json())).c_str());
  }
  return std::move(*answer);
}

const Json* find_product(const Json& answer, const std::string& id) {
  for (const auto& product : items(answer, "products")) {
    if (text_of(product.value("id", Json())) == id) return &product;
  }
  return nullptr;
}

const Json* find_release(const Json& product, const std::string& version) {
  for (const auto& release : items(product, "history")) {
    if (text_of(release.value("version", Json())) == version) return &release;
  }
  return nullptr;
}

std::string joined(const Json& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    out += text_of(text);
  }
  return out;
}

// ---- Installing, one product after another ----

struct Tally {
  Json done = Json::array();
  Json failed = Json::array();
  int code = kDone;

  void fail(int with) {
    // The more telling code wins: interrupted, then a missing session or server.
    if (code == kInterrupted || with == kDone) return;
    if (with == kInterrupted || code == kDone || code == kSomeFailed) code = with;
  }
};

void item_failed(Session& session, Tally& tally, const std::string& id, const std::string& shown,
                 const std::string& error) {
  Json record = Json::object();
  record["product"] = id;
  record["error"] = error;
  session.report().failure(shown + ": " + error, record);
  tally.failed.push_back(id);
  tally.fail(error == "cancelled" && session.interrupted() ? kInterrupted : exit_code_for(error));
}

// Installs one release of a product; the news tells `what` (by default the notes of
// the command).
void install_one(Session& session, Tally& tally, const Json& product, const Json& release,
                 const std::string& what = "") {
  const auto id = text_of(product.value("id", Json()));
  const auto name = name_of(product);
  session.report().label(id, name);
  Json args = Json::object();
  args["product"] = id;
  args["release"] = release;
  session.running(id);
  auto notes = session.call("install", args);
  session.running("");
  if (!notes) {
    item_failed(session, tally, id, name, notes.error());
    return;
  }
  Json record = Json::object();
  record["product"] = id;
  record["version"] = release.value("version", Json());
  record["notes"] = *notes;
  session.report().news(name + ": " + (what.empty() ? joined(*notes) : what), record);
  tally.done.push_back(id);
}

std::string counted(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what;
}

int finish_items(Session& session, const Tally& tally, const char* done_word, const char* key) {
  std::string line = counted(tally.done.size(), done_word);
  if (!tally.failed.empty()) line += ", " + counted(tally.failed.size(), "failed");
  if (tally.code == kInterrupted) line += " (interrupted)";
  Json result = Json::object();
  result[key] = tally.done;
  result["failed"] = tally.failed;
  session.report().finish(line, result, tally.code);
  return tally.code;
}

// ---- Subcommands ----

int status(Session& session, const Args&) {
  auto state = session.call("state");
  if (!state) {
    std::fprintf(stderr, "%s: %s\n", kProgram, state.error().c_str());
    return exit_code_for(state.error());
  }
  Json folders = Json::object();
  for (const auto& format : plugins::plugin_formats())
    folders[format.audio_unit ? "au" : "vst3"] = core::path_text(format.folder);
  Json result = *state;
  result["folders"] = folders;
  auto& report = session.report();
  if (report.style() != Style::json) {
    const bool signed_in = result.value("signed_in", false);
    const auto email = text_of(result.value("email", Json()));
    std::vector<std::string> lines{signed_in ? "Signed in as " + email : std::string("Not signed in"),
                                   "Server: " + text_of(result.value("server", Json())),
                                   "Version: " + text_of(result.value("version", Json())),
                                   "Platform: " + text_of(result.value("platform", Json())),
                                   "Computer: " + text_of(result.value("computer", Json())),
                                   "VST3 folder: " + text_of(folders["vst3"])};
    // The Linux profile has no Audio Units, so no folder for them.
    if (folders.contains("au")) lines.push_back("AU folder: " + text_of(folders["au"]));
    for (const auto& line : lines) report.news(line, Json());
  }
  report.finish("", result, kDone);
  return kDone;
}

int sign_in(Session& session, const Args& args) {
  const auto& email = args.words[0];
  std::string code;
  if (const auto* given = args.value("--code")) {
    code = *given;
  } else {
    Json send = Json::object();
    send["email"] = email;
    if (auto sent = session.call("send_code", send); !sent) {
      std::fprintf(stderr, "%s: %s\n", kProgram, sent.error().c_str());
      return exit_code_for(sent.error());
    }
    // The question goes to standard error, so that standard output stays the report's.
    std::fprintf(stderr, "A code was sent to %s.\nCode: ", email.c_str());
    std::fflush(stderr);
    if (!std::getline(std::cin, code)) {
      std::fprintf(stderr, "\n%s: no code given\n", kProgram);
      return kUsage;
    }
    code = core::trim(code);
  }
  Json call = Json::object();
  call["email"] = email;
  call["code"] = code;
  auto address = session.call("sign_in", call);
  if (!address) {
    std::fprintf(stderr, "%s: %s\n", kProgram, address.error().c_str());
    return exit_code_for(address.error());
  }
  Json result = Json::object();
  result["email"] = *address;
  session.report().finish("Signed in as " + text_of(*address), result, kDone);
  return kDone;
}

int sign_out(Session& session, const Args&) {
  if (auto out = session.call("sign_out"); !out) {
    std::fprintf(stderr, "%s: %s\n", kProgram, out.error().c_str());
    return exit_code_for(out.error());
  }
  session.report().finish("Signed out", Json::object(), kDone);
  return kDone;
}

int list(Session& session, const Args& args) {
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& answer = std::get<Json>(got);
  const auto search = args.value("--search") ? core::ascii_lower(*args.value("--search")) : std::string();
  const auto wanted = [&](const Json& product) {
    if (args.has("--installed") && !sets::installed_version(product) &&
        status_of(product) != "development build")
      return false;
    if (args.has("--updates") && !needs_update(product)) return false;
    if (args.has("--not-installed") && status_of(product) != "not installed" &&
        status_of(product) != "coming soon")
      return false;
    if (args.has("--free") && !product.value("free", false)) return false;
    if (search.empty()) return true;
    const auto hay = core::ascii_lower(name_of(product) + " " + text_of(product.value("id", Json())) + " " +
                                       text_of(product.value("description", Json())) + " " +
                                       text_of(product.value("category", Json())));
    return hay.find(search) != std::string::npos;
  };
  // The AU column only where the profile has Audio Units.
  const auto formats = plugins::plugin_formats();
  const bool with_au = std::ranges::any_of(formats, &plugins::PluginFormat::audio_unit);
  std::vector<std::vector<std::string>> rows{{"Name", "Id", "VST3", "AU", "Newest", "Status"}};
  if (!with_au) rows.front().erase(rows.front().begin() + 3);
  Json records = Json::array();
  for (const auto& product : items(answer, "products")) {
    if (!wanted(product)) continue;
    const auto& installed = product.value("installed", Json::object());
    const auto& latest = product.value("latest", Json());
    const auto newest = latest.is_object() ? text_of(latest.value("version", Json())) : std::string();
    const auto shown = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
    rows.push_back({name_of(product), text_of(product.value("id", Json())),
                    shown(text_of(installed.value("vst3", Json()))),
                    shown(text_of(installed.value("au", Json()))), shown(newest), status_of(product)});
    if (!with_au) rows.back().erase(rows.back().begin() + 3);
    Json record = Json::object();
    record["id"] = product.value("id", Json());
    record["name"] = name_of(product);
    record["installed"] = installed;
    record["newest"] = newest.empty() ? Json(nullptr) : Json(newest);
    record["status"] = status_of(product);
    records.push_back(record);
  }
  session.report().table(rows);
  Json result = Json::object();
  result["products"] = records;
  session.report().finish(counted(records.size(), records.size() == 1 ? "product" : "products"), result,
                          kDone);
  return kDone;
}

// "Vise" or "Vise@1.2.0".
std::pair<std::string, std::optional<std::string>> split_at(const std::string& word) {
  const auto at = word.rfind('@');
  if (at == std::string::npos || at == 0) return {word, std::nullopt};
  return {word.substr(0, at), word.substr(at + 1)};
}

int install(Session& session, const Args& args) {
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& answer = std::get<Json>(got);
  Tally tally;
  for (const auto& word : args.words) {
    if (session.interrupted()) break;
    const auto [id, version] = split_at(word);
    const auto* product = find_product(answer, id);
    if (!product) {
      item_failed(session, tally, id, id, "no such product: " + id);
      continue;
    }
    const Json* release = nullptr;
    if (version) {
      release = find_release(*product, *version);
      if (!release) {
        item_failed(session, tally, id, name_of(*product), "no such version: " + id + " " + *version);
        continue;
      }
    } else {
      const auto latest = product->find("latest");
      release = latest == product->end() ? nullptr : &*latest;
      if (!release || !release->is_object()) {
        item_failed(session, tally, id, name_of(*product), "nothing published yet: " + id);
        continue;
      }
    }
    install_one(session, tally, *product, *release);
  }
  return finish_items(session, tally, "installed", "installed");
}

int update(Session& session, const Args& args) {
  const bool all = args.has("--all");
  if (all == !args.words.empty())
    return usage_error("name the products to update, or --all", find_subcommand("update"));
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& answer = std::get<Json>(got);
  Tally tally;
  std::vector<const Json*> todo;
  if (all) {
    for (const auto& product : items(answer, "products")) {
      if (needs_update(product)) todo.push_back(&product);
    }
  } else {
    for (const auto& id : args.words) {
      const auto* product = find_product(answer, id);
      if (!product) {
        item_failed(session, tally, id, id, "no such product: " + id);
      } else if (!sets::installed_version(*product)) {
        item_failed(session, tally, id, name_of(*product), "not installed: " + id);
      } else if (needs_update(*product)) {
        todo.push_back(product);
      } else {
        Json record = Json::object();
        record["product"] = id;
        record["version"] = *sets::installed_version(*product);
        record["notes"] = Json::array();
        session.report().news(name_of(*product) + ": up to date", record);
      }
    }
  }
  if (todo.empty() && tally.failed.empty()) {
    Json result = Json::object();
    result["updated"] = Json::array();
    result["failed"] = Json::array();
    session.report().finish("Everything is up to date", result, kDone);
    return kDone;
  }
  for (const auto* product : todo) {
    if (session.interrupted()) break;
    install_one(session, tally, *product, (*product)["latest"]);
  }
  return finish_items(session, tally, "updated", "updated");
}

int uninstall(Session& session, const Args& args) {
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& answer = std::get<Json>(got);
  Tally tally;
  for (const auto& id : args.words) {
    const auto* product = find_product(answer, id);
    if (!product) {
      item_failed(session, tally, id, id, "no such product: " + id);
      continue;
    }
    Json call = Json::object();
    call["product"] = id;
    auto notes = session.call("uninstall", call);
    if (!notes) {
      item_failed(session, tally, id, name_of(*product), notes.error());
      continue;
    }
    Json record = Json::object();
    record["product"] = id;
    record["notes"] = *notes;
    session.report().news(name_of(*product) + ": " + (notes->empty() ? "nothing to remove" : joined(*notes)),
                          record);
    tally.done.push_back(id);
  }
  return finish_items(session, tally, "uninstalled", "uninstalled");
}

int presets(Session& session, const Args& args) {
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& id = args.words[0];
  const auto* product = find_product(std::get<Json>(got), id);
  if (!product) {
    std::fprintf(stderr, "%s: no such product: %s\n", kProgram, id.c_str());
    return kSomeFailed;
  }
  Json call = Json::object();
  call["product"] = id;
  call["name"] = name_of(*product);
  auto files = session.call("prefs_files", call);
  if (!files) {
    std::fprintf(stderr, "%s: %s\n", kProgram, files.error().c_str());
    return exit_code_for(files.error());
  }
  Json result = Json::object();
  result["product"] = id;
  if (!args.has("--delete")) {
    for (const auto& path : *files) {
      Json record = Json::object();
      record["path"] = path;
      session.report().news(text_of(path), record);
    }
    result["files"] = *files;
    // Only the paths, one a line, for scripts to read.
    session.report().finish("", result, kDone);
    return kDone;
  }
  auto gone = session.call("delete_prefs", call);
  if (!gone) {
    Json record = Json::object();
    record["product"] = id;
    record["error"] = gone.error();
    session.report().failure(name_of(*product) + ": " + gone.error(), record);
    result["trashed"] = Json::array();
    session.report().finish("", result, exit_code_for(gone.error()));
    return exit_code_for(gone.error());
  }
  result["trashed"] = *gone;
  session.report().finish(name_of(*product) + ": " +
                              counted(gone->size(), gone->size() == 1 ? "item" : "items") +
                              " moved to the Trash",
                          result, kDone);
  return kDone;
}

std::string platform_text(Session& session) {
  auto state = session.call("state");
  return state ? text_of(state->value("platform", Json())) : std::string();
}

int export_set(Session& session, const Args& args) {
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto document = sets::make_document(std::get<Json>(got), platform_text(session));
  const auto count = document["products"].size();
  if (args.words.empty()) {
    if (session.report().style() == Style::json) {
      session.report().finish("", document, kDone);
    } else {
      std::fputs((document.dump(2) + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    return kDone;
  }
  const auto& file = args.words[0];
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << "\n";
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram, file.c_str());
      return kSomeFailed;
    }
  }
  session.report().finish(counted(count, count == 1 ? "product" : "products") + " written to " + file,
                          document, kDone);
  return kDone;
}

int apply(Session& session, const Args& args) {
  const auto& file = args.words[0];
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", kProgram, file.c_str());
    return kUsage;
  }
  auto set = sets::read_document(text.str());
  if (!set) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), set.error().c_str());
    return kUsage;
  }
  const auto platform = platform_text(session);
  if (set->platform != platform) {
    std::fprintf(stderr, "%s: %s is a set for %s; this computer takes %s plug-ins\n", kProgram, file.c_str(),
                 set->platform.c_str(), platform.c_str());
    return kUsage;
  }
  auto got = catalogue(session);
  if (auto* code = std::get_if<int>(&got)) return *code;
  const auto& answer = std::get<Json>(got);
  const bool dry = args.has("--dry-run");
  auto& report = session.report();
  Tally tally;
  Json steps = Json::array();
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  for (const auto& step : sets::plan(*set, answer)) {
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
        item_failed(session, tally, step.id, step.name, step.reason);
        break;
      case sets::Step::Kind::install: {
        record["action"] = "install";
        const auto now = step.from.empty() ? std::string("not installed") : "now " + step.from;
        if (dry) {
          report.news(step.name + ": would install " + step.to + " (" + now + ")", record);
          ++changed;
          break;
        }
        if (session.interrupted()) {
          record["action"] = "failed";
          record["error"] = "cancelled";
          break;
        }
        const auto failed_before = tally.failed.size();
        const auto* product = find_product(answer, step.id);
        install_one(session, tally, *product, step.release,
                    step.from.empty() ? "installed " + step.to : step.from + " → " + step.to);
        if (tally.failed.size() == failed_before) {
          ++changed;
        } else {
          record["action"] = "failed";
          record["error"] = "not installed";
        }
        break;
      }
    }
    steps.push_back(record);
  }
  Json result = Json::object();
  result["changed"] = !dry && changed > 0;
  result["dry_run"] = dry;
  result["steps"] = steps;
  std::string line;
  if (dry)
    line = changed == 0 ? "nothing to change" : "would change " + std::to_string(changed);
  else
    line = changed == 0 && tally.failed.empty()
               ? "nothing to change"
               : std::to_string(changed) + " changed, " + std::to_string(unchanged) + " unchanged";
  if (!tally.failed.empty()) line += ", " + counted(tally.failed.size(), "failed");
  report.finish(line, result, tally.code);
  return tally.code;
}

int help(Session&, const Args& args) {
  if (args.words.empty()) {
    print_help(stdout);
    return kDone;
  }
  const auto* sub = find_subcommand(args.words[0]);
  if (!sub) return usage_error("no such subcommand: " + args.words[0], nullptr);
  print_sub_help(*sub, stdout);
  return kDone;
}

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> all{
      {"sign-in",
       "sign-in EMAIL [--code CODE]",
       "Sends a sign-in code to EMAIL and asks for it; --code signs in with a code already received.",
       {},
       {"--code"},
       1,
       1,
       &sign_in},
      {"sign-out", "sign-out", "Signs out; the installed plug-ins stay.", {}, {}, 0, 0, &sign_out},
      {"status",
       "status",
       "Tells the signed-in address, the server, the version, the platform and the plug-in folders.",
       {},
       {},
       0,
       0,
       &status},
      {"list",
       "list [--installed|--updates|--not-installed|--free] [--search TEXT]",
       "Lists the catalogue: name, id, installed versions, newest version, status.",
       {"--installed", "--updates", "--not-installed", "--free"},
       {"--search"},
       0,
       0,
       &list},
      {"install",
       "install PRODUCT[@VERSION] ...",
       "Installs the newest or the given version of each product.",
       {},
       {},
       1,
       SIZE_MAX,
       &install},
      {"update",
       "update PRODUCT ... | --all",
       "Updates the named products, or every product with an update.",
       {"--all"},
       {},
       0,
       SIZE_MAX,
       &update},
      {"uninstall",
       "uninstall PRODUCT ...",
       "Removes each product's plug-ins from this computer.",
       {},
       {},
       1,
       SIZE_MAX,
       &uninstall},
      {"presets",
       "presets PRODUCT [--delete]",
       "Lists a product's presets and preference files; --delete moves them to the Trash.",
       {"--delete"},
       {},
       1,
       1,
       &presets},
      {"export",
       "export [FILE]",
       "Writes the set of installed plug-ins as JSON to FILE or standard output.",
       {},
       {},
       0,
       1,
       &export_set},
      {"apply",
       "apply FILE [--dry-run]",
       "Installs or changes exactly what differs from the set in FILE; --dry-run only tells.",
       {"--dry-run"},
       {},
       1,
       1,
       &apply},
      {"help",
       "help [SUBCOMMAND]",
       "Tells how to use the command line or one subcommand.",
       {},
       {},
       0,
       1,
       &help},
  };
  return all;
}

}  // namespace

bool is_subcommand(std::string_view word) {
  // Any word is meant as a subcommand (a wrong one is a usage error, not a window);
  // other options than these stay the window's.
  return word == "--help" || word == "-h" || word == "--json" || (!word.empty() && !word.starts_with("-"));
}

int run(int argc, char** argv) {
  bool json = false;
  bool wants_help = false;
  const Subcommand* sub = nullptr;
  Args args;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!options_end && word == "--") {
      options_end = true;
      continue;
    }
    if (!options_end && word == "--json") {
      json = true;
      continue;
    }
    if (!options_end && (word == "--help" || word == "-h")) {
      wants_help = true;
      continue;
    }
    if (!sub) {
      if (word.starts_with("-")) return usage_error("unknown option " + word, nullptr);
      sub = find_subcommand(word);
      if (!sub) return usage_error("no such subcommand: " + word, nullptr);
      continue;
    }
    if (!options_end && word.starts_with("--")) {
      const auto eq = word.find('=');
      const auto name = word.substr(0, eq);
      if (std::ranges::find(sub->valued, name) != sub->valued.end()) {
        if (eq != std::string::npos) {
          args.values[name] = word.substr(eq + 1);
        } else if (i + 1 < argc) {
          args.values[name] = argv[++i];
        } else {
          return usage_error(name + " needs a value", sub);
        }
      } else if (eq == std::string::npos && std::ranges::find(sub->flags, name) != sub->flags.end()) {
        args.flags.insert(name);
      } else {
        return usage_error("unknown option " + word, sub);
      }
      continue;
    }
    if (!options_end && word.starts_with("-") && word.size() > 1)
      return usage_error("unknown option " + word, sub);
    args.words.push_back(word);
  }
  if (!sub) {
    print_help(wants_help ? stdout : stderr);
    return wants_help ? kDone : kUsage;
  }
  if (wants_help) {
    print_sub_help(*sub, stdout);
    return kDone;
  }
  if (args.words.size() < sub->min_words) return usage_error("missing arguments", sub);
  if (args.words.size() > sub->max_words) return usage_error("too many arguments", sub);
  const std::size_t filters = std::ranges::count_if(args.flags, [](const std::string& f) {
    return f == "--installed" || f == "--updates" || f == "--not-installed" || f == "--free";
  });
  if (filters > 1)
    return usage_error("choose one of --installed, --updates, --not-installed and --free", sub);

  Report report(choose_style(json, STDOUT_FILENO), stdout, stderr);
  Session session(report);
  watch_signals(session);
  const int code = sub->handler(session, args);
  if (code == kInterrupted || session.interrupted()) {
    std::fprintf(stderr, "%s: interrupted\n", kProgram);
    return kInterrupted;
  }
  return code;
}

}  // namespace vpm::cli
