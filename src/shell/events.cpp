#include "shell/events.hpp"

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"

namespace vpm::shell {

void EventQueue::emit(const std::string& name, const Json& payload) {
  if (batch_.add(name, payload)) post_to_main([this] { deliver(); });
}

void EventQueue::deliver() {
  const std::string events = batch_.take();
  if (view_ == nullptr || events.empty()) return;
  // JSON is a subset of JavaScript, so the batch is a literal of the script.
  std::string script;
  script.reserve(events.size() + 64);
  script += kDeliverCall;
  script += '(';
  script += events;
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vpm::shell
