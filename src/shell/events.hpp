#pragma once
// Events from command bodies to the page.
//
// emit may be called from any thread and at any rate, and never waits for the page.
// Events wait in one batch, where a download's progress merges into its latest
// event; a single pending callback on the main loop hands everything queued so far
// to the page as one array in one script evaluation, at most every 50 ms, so the
// page stays responsive and the order is kept. An answer to a call goes to the page
// only after the events sent before it (Bridge flushes the queue first).

#include <glib.h>
#include <webkit2/webkit2.h>

#include "commands/context.hpp"
#include "commands/event_batch.hpp"

namespace vpm::shell {

class EventQueue final : public commands::EventSink {
 public:
  void emit(const std::string& name, const Json& payload) override;

  // Main thread only. Events are delivered to this view; without one they are dropped.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }

  // Main thread only. Hands everything queued to the page now.
  void flush();

 private:
  void deliver();

  commands::EventBatch batch_;
  WebKitWebView* view_ = nullptr;
  gint64 last_hand_over_ = 0;  // g_get_monotonic_time() of the last one
};

}  // namespace vpm::shell
