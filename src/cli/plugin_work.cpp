/*
 * Runs a batch of install jobs on a few threads while the calling thread alone tells and tallies
 * the results. Workers take the next index under one mutex, run the install command without
 * holding it, and store the outcome in that job's slot. The caller waits for the slots in job
 * order. An interrupt stops workers from taking more jobs, but a job already taken still stores
 * its outcome and is told.
 */
#include "cli/plugin_work.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/env.hpp"

namespace vpm::cli {

std::string joined(const Json& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    if (text.is_string()) out += text.get<std::string>();
  }
  return out;
}

std::size_t parallel_downloads() {
  constexpr std::size_t kDefault = 3;
  const auto text = core::env("ZQM_PARALLEL_DOWNLOADS");
  if (!text) return kDefault;
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The end test refuses trailing text: "3x" parses as 3 but stops early, so the default is used.
  if (error != std::errc() || end != text->data() + text->size() || n < 1 || n > 8) return kDefault;
  return n;
}

std::vector<JobEnd> install_all(Runner& runner, Tally& tally, const std::vector<InstallJob>& jobs) {
  const std::size_t count = jobs.size();
  std::vector<JobEnd> installed(count, JobEnd::not_begun);
  if (count == 0) return installed;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<commands::Outcome>> outcomes(count);
  std::size_t next = 0;
  std::size_t workers_left = std::min(parallel_downloads(), count);

  const auto work = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        const std::lock_guard lock(mutex);
        if (next == count || runner.interrupted()) break;
        i = next++;
      }
      const auto& job = jobs[i];
      runner.report().label(job.product->id, job.product->name);
      runner.started(job.product->id);
      auto notes = runner.call(
          "install", Json{{"product", job.product->id}, {"release", model::write_release(job.release)}});
      runner.ended(job.product->id);
      {
        const std::lock_guard lock(mutex);
        outcomes[i] = std::move(notes);
      }
      changed.notify_all();
    }
    {
      const std::lock_guard lock(mutex);
      --workers_left;
    }
    changed.notify_all();
  };
  // Declared after the mutex, the condition and the outcomes, so the threads are joined on leaving
  // before anything they use is destroyed.
  std::vector<std::jthread> workers;
  for (std::size_t n = workers_left; n > 0; --n) workers.emplace_back(work);

  // Told in the jobs' order: a later one that ends first waits for those before it.
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<commands::Outcome> outcome;
    {
      std::unique_lock lock(mutex);
      // The second half ends the wait for a job nobody will take. If an interrupt comes with next
      // at 2, jobs 0 and 1 are still awaited, and job 2 gives up once the last worker has left.
      changed.wait(lock, [&] { return outcomes[i].has_value() || (i >= next && workers_left == 0); });
      if (!outcomes[i]) break;  // never begun: interrupted
      outcome = std::move(outcomes[i]);
    }
    const auto& job = jobs[i];
    const auto& product = *job.product;
    if (!*outcome) {
      item_failed(runner, tally, product.id, product.name, outcome->error());
      installed[i] = JobEnd::failed;
      continue;
    }
    const Json& notes = **outcome;
    Json record = Json::object();
    record["product"] = product.id;
    record["version"] = job.release.version;
    record["notes"] = notes;
    runner.report().news(product.name + ": " + (job.what.empty() ? joined(notes) : job.what), record);
    tally.done.push_back(product.id);
    installed[i] = JobEnd::installed;
  }
  return installed;
}

}  // namespace vpm::cli
