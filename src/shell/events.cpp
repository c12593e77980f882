#include "shell/events.hpp"

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"

namespace vpm::shell {
namespace {

// At most twenty hand-overs a second: enough for a progress bar to move smoothly,
// and every hand-over costs the page a style, layout and paint pass that a running
// download on the same cores pays for.
constexpr gint64 kFrameMicroseconds = 50000;

}  // namespace

void EventQueue::emit(const std::string& name, const Json& payload) {
  if (batch_.add(name, payload)) post_to_main([this] { deliver(); });
}

void EventQueue::deliver() {
  const gint64 wait = last_hand_over_ + kFrameMicroseconds - g_get_monotonic_time();
  if (wait > 0) {
    // The batch stays pending meanwhile: senders keep adding to it without asking again.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((wait + 999) / 1000),
        [](gpointer self) -> gboolean {
          static_cast<EventQueue*>(self)->flush();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return;
  }
  flush();
}

void EventQueue::flush() {
  const std::string events = batch_.take();
  if (events.empty()) return;
  last_hand_over_ = g_get_monotonic_time();
  if (view_ == nullptr) return;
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
