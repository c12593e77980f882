#pragma once
// What every subcommand runs on: the window's command table in this process, the
// report its events and lines go to, Ctrl+C, and the records the answers carry.

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/exit_codes.hpp"
#include "cli/report.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/products_answer.hpp"
#include "model/state.hpp"

namespace vpm::cli {

inline constexpr const char* kProgram = "vessik-plugins-manager";

class Runner {
 public:
  // `lock_wait`: how long work on a product waits for another run on it.
  explicit Runner(Report& report, std::chrono::milliseconds lock_wait = std::chrono::minutes(5),
                  bool skip_in_use = false);

  Report& report() { return report_; }

  commands::Outcome call(const std::string& name, const Json& args = Json::object());

  // The catalogue from the server (or the list kept from before, said on standard
  // error). A failure is told on standard error and answered as its exit code.
  Result<model::ProductsAnswer> catalogue();

  // The catalogue as it was kept at the last fetch, without asking the server; the
  // server's when nothing is kept or one of `ids` is not in the kept list. For work
  // that needs no server, only the names of the products.
  Result<model::ProductsAnswer> catalogue_knowing(const std::vector<std::string>& ids);

  Result<model::StateAnswer> state();

  // Tells a failure that ends the whole subcommand on standard error ("sign in with: …"
  // after a missing session) and answers its exit code.
  int failed(const Error& error);

  // The products whose downloads Ctrl+C cancels, from their start to their end.
  void started(const std::string& product);
  void ended(const std::string& product);

  // Ctrl+C: cancels the running downloads; the work stops after them.
  void interrupt();
  bool interrupted() const { return interrupted_; }

 private:
  Report& report_;
  commands::Context context_;
  commands::CommandTable table_;
  std::mutex mutex_;
  std::multiset<std::string> running_;
  std::atomic<bool> interrupted_{false};
};

// SIGINT and SIGTERM interrupt the runner; a second one ends the program at once.
void watch_signals(Runner& runner);

// What a run over several products did: the ids done and failed, and its exit code.
struct Tally {
  Json done = Json::array();
  Json failed = Json::array();
  int code = kDone;
};

// One product's failure: told, counted, and its exit code weighed.
void item_failed(Runner& runner, Tally& tally, const std::string& id, const std::string& shown,
                 const Error& error);

// "3 installed, 1 failed (interrupted)" as the last line; the result holds the ids under `key`.
int finish_items(Runner& runner, const Tally& tally, const char* done_word, const char* key);

// "3 products", "1 product".
std::string counted(std::size_t n, const char* one, const char* many);

}  // namespace vpm::cli
