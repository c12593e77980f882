#pragma once
// Installing releases of products, shared by install, update and apply.

#include <cstddef>
#include <string>
#include <vector>

#include "cli/runner.hpp"
#include "model/product.hpp"
#include "model/release.hpp"

namespace vpm::cli {

struct InstallJob {
  const model::Product* product;
  model::Release release;
  std::string what;  // the news after the name; the command's notes when empty
};

// How many downloads run at once: ZQM_PARALLEL_DOWNLOADS (the parallel_downloads
// setting), 1 to 8; 3 when unset or out of range.
std::size_t parallel_downloads();

enum class JobEnd { not_begun, installed, failed };

// Installs each job: up to parallel_downloads() download at once, and each is unpacked
// and placed under its product's lock, one at a time. Each is told and counted in the
// order of `jobs`, whichever ends first. Answers how each ended; after Ctrl+C the jobs
// not begun are neither told nor counted.
std::vector<JobEnd> install_all(Runner& runner, Tally& tally, const std::vector<InstallJob>& jobs);

// The texts of a JSON array, ", " between them.
std::string joined(const Json& texts);

}  // namespace vpm::cli
