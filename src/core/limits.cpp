#include "core/limits.hpp"

namespace vpm::core {

Limits& limits() {
  static Limits value;
  return value;
}

}  // namespace vpm::core
