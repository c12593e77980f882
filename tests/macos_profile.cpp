// The native tests check the behaviour of the macOS profile (its folders, formats and
// platform text) unless they say otherwise: each test binary starts with ZQM_PLATFORM
// set to "macos", and the tests of the profiles set or clear it themselves.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kMacosProfile = [] {
  setenv("ZQM_PLATFORM", "macos", 1);
  return true;
}();

}  // namespace
