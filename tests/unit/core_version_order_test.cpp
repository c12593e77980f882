#include <gtest/gtest.h>

#include "core/version_order.hpp"

namespace vpm::core {
namespace {

TEST(VersionNewer, ComparesWholeNumberPiecesSplitAtDotsAndDashes) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.4.11", "0.4.10", true},
      {"0.4.10", "0.4.10", false},
      {"0.4.9", "0.4.10", false},
      {"0.5.0", "0.4.10", true},
      {"1", "0.9.9", true},
      {"0.4.10.1", "0.4.10", true},
      {"0.4.10.0", "0.4.10", false},  // a missing piece counts 0
      {"0.4.10", "0.4.10.0", false},
      {"0.4-11", "0.4.10", true},     // "-" splits like "."
      {"0.4.+11", "0.4.10", true},    // one leading plus sign
      {"0.4.++11", "0.4.10", false},  // two are no number: 0
      {"0.4.11rc", "0.4.10", false},  // a piece with a letter counts 0
      {"0.4.2rc", "0.4.1", false},
      {"0.4.", "0.4.0", false},  // an empty piece counts 0
      {"0.4..1", "0.4.0.1", false},
      {"", "0", false},
      {"0.4.18446744073709551615", "0.4.18446744073709551614", true},
      {"0.4.18446744073709551616", "0.4.1", false},  // does not fit 64 bits: 0
      {"0.4. 11", "0.4.10", false},
      {"0.4.-11", "0.4.10", false},  // "-" splits: "0.4..11" has an empty piece
      {"0.4.0011", "0.4.10", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace vpm::core
