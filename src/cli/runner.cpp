/*
 * Runs named commands for the subcommands and turns their outcomes into typed answers, lines on
 * standard error and exit codes. A call goes through the command table, and the helpers for the
 * catalogue and the state parse its answer or pass its error on. Signals take another path: the
 * handler writes a byte to a pipe, and a detached thread reads it and cancels the products in the
 * running set, which the mutex guards. Work over several products gathers in a tally, which
 * finish_items turns into the last line and the exit code.
 */
#include "cli/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/platform.hpp"

namespace vpm::cli {

Runner::Runner(Report& report, std::chrono::milliseconds lock_wait, bool skip_in_use)
    : report_(report),
      context_{report, platform::system_platform(),
               [](int code) {
                 // _exit writes out no stdio buffers and runs no destructors, so lines still
                 // buffered would be lost without this flush of every stream.
                 std::fflush(nullptr);
                 _exit(code);
               },
               lock_wait, skip_in_use},
      table_(context_, commands::app_commands()) {}

commands::Outcome Runner::call(const std::string& name, const Json& args) {
  return table_.call_sync(name, args);
}

int Runner::failed(const Error& error) {
  std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  const int code = exit_code_for(error, interrupted());
  if (code == kNotSignedIn) std::fprintf(stderr, "sign in with: %s sign-in EMAIL\n", kProgram);
  return code;
}

Result<model::ProductsAnswer> Runner::catalogue() {
  auto answer = call("products");
  if (!answer) return fail(answer.error());
  auto products = model::read_products_answer(*answer);
  if (products.offline) {
    std::fprintf(stderr, "%s: offline: the list kept from %s (%s)\n", kProgram,
                 products.offline->saved.c_str(), products.offline->reason.c_str());
  }
  return products;
}

Result<model::ProductsAnswer> Runner::catalogue_knowing(const std::vector<std::string>& ids) {
  auto kept = call("kept_products");
  // A failed call, an answer that is no object, or a list lacking even one of the ids falls
  // through to the server. With no ids the test holds at once and any kept list will do.
  if (kept && kept->is_object()) {
    auto products = model::read_products_answer(*kept);
    if (std::ranges::all_of(ids, [&](const std::string& id) { return products.find(id) != nullptr; }))
      return products;
  }
  return catalogue();
}

Result<model::StateAnswer> Runner::state() {
  auto answer = call("state");
  if (!answer) return fail(answer.error());
  return model::read_state(*answer);
}

void Runner::started(const std::string& product) {
  std::lock_guard lock(mutex_);
  running_.insert(product);
}

void Runner::ended(const std::string& product) {
  std::lock_guard lock(mutex_);
  // Erasing by iterator takes out one entry. Erasing by value would drop every entry of a product
  // started twice, and its second download would no longer be cancelled.
  if (const auto found = running_.find(product); found != running_.end()) running_.erase(found);
}

void Runner::interrupt() {
  interrupted_ = true;
  // The names are copied under the lock and the cancel calls made without it, so started and ended
  // on other threads need not wait for them. The plain set also folds a product running twice into
  // one call.
  std::set<std::string> products;
  {
    std::lock_guard lock(mutex_);
    products.insert(running_.begin(), running_.end());
  }
  for (const auto& product : products) (void)call("cancel_install", Json{{"product", product}});
}

namespace {

// SIGINT and SIGTERM, whichever thread they reach (libraries start threads of their
// own before main), only write a byte to a pipe; a thread of ours reads it and asks the
// work to stop from ordinary code.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
  // A signal can land between a failed call and the reading of its errno, which write could
  // overwrite.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void watch_signals(Runner& runner) {
  // The pipe must exist before the handlers that write to it. When it cannot be made, both signals
  // keep the action they had.
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The thread is never joined and keeps a reference, so the runner must live as long as signals
  // can arrive.
  std::thread([&runner] {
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
      runner.interrupt();
    }
  }).detach();
}

void item_failed(Runner& runner, Tally& tally, const std::string& id, const std::string& shown,
                 const Error& error) {
  Json record = Json::object();
  record["product"] = id;
  record["error"] = error.text;
  runner.report().failure(shown + ": " + error.text, record);
  tally.failed.push_back(id);
  tally.code = more_telling(tally.code, exit_code_for(error, runner.interrupted()));
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int finish_items(Runner& runner, const Tally& tally, const char* done_word, const char* key) {
  std::string line = std::to_string(tally.done.size()) + " " + done_word;
  if (!tally.failed.empty()) line += ", " + std::to_string(tally.failed.size()) + " failed";
  if (tally.code == kInterrupted) line += " (interrupted)";
  Json result = Json::object();
  result[key] = tally.done;
  result["failed"] = tally.failed;
  runner.report().finish(line, result, tally.code);
  return tally.code;
}

}  // namespace vpm::cli
