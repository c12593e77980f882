/*
 * Builds one shared, changeable Limits on first use. The override must be a whole decimal number
 * from 0 to 600,000: "250" gives 250 ms, while "250ms" or "-1" leaves the default.
 */
#include "core/limits.hpp"

#include <charconv>
#include <string>

#include "core/env.hpp"

namespace vpm::core {
namespace {

Limits initial_limits() {
  Limits value;
  if (auto text = env_nonempty_text("ZQM_RETRY_PAUSE_MS")) {
    long ms = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (error == std::errc() && end == text->data() + text->size() && ms >= 0 && ms <= 600'000)
      value.retry_pause = std::chrono::milliseconds(ms);
  }
  return value;
}

}  // namespace

Limits& limits() {
  static Limits value = initial_limits();
  return value;
}

}  // namespace vpm::core
