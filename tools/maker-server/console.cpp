/*
 * Prints each line under one process-wide lock, so lines from several threads never mix.
 */
#include "console.hpp"

#include <cstdio>
#include <mutex>

namespace vpm::maker {

void say(std::string_view line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vpm::maker
