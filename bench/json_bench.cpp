// How long the program's JSON reader takes for answers of many small objects, against
// the JSON library's own parse of the same text (the yardstick). The reader should stay
// a small constant factor of the yardstick at every size: time linear in the text.
//
//   json_bench [OBJECTS]     (default 400000; 1/4 and 1/2 of it are measured too)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string answer_of(int objects) {
  std::string text = "{\"products\":[";
  for (int i = 0; i < objects; ++i) {
    if (i) text += ',';
    text += R"({"id":"P)" + std::to_string(i) + R"(","name":"Product","free":false,"releases":[]})";
  }
  return text + "]}";
}

// The best of three runs, in milliseconds.
template <typename F>
double best_ms(F&& run) {
  double best = 1e18;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int most = argc > 1 ? std::atoi(argv[1]) : 400'000;
  std::printf("%10s %10s %14s %14s %8s\n", "objects", "MB", "reader ms", "library ms", "ratio");
  for (const int objects : {most / 4, most / 2, most}) {
    const auto text = answer_of(objects);
    std::size_t kept = 0;
    const double reader = best_ms([&] {
      const auto doc = vpm::core::parse_json(text);
      if (!doc) std::abort();
      kept = (*doc)["products"].size();
    });
    const double library = best_ms([&] {
      const auto doc = vpm::Json::parse(text);
      kept = std::min(kept, doc["products"].size());
    });
    if (kept != static_cast<std::size_t>(objects)) std::abort();
    std::printf("%10d %10.1f %14.1f %14.1f %8.2f\n", objects, text.size() / 1e6, reader, library,
                reader / library);
  }
  return 0;
}
