#include "commands/context.hpp"

namespace vpm::commands {

void Context::emit(const std::string& name, const Json& payload) const noexcept {
  try {
    events.emit(name, payload);
  } catch (...) {
    // Events are fire-and-forget.
  }
}

}  // namespace vpm::commands
