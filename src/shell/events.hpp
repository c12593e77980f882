#pragma once
// Events from command bodies to the page.
//
// emit may be called from any thread and at any rate. Events wait in one batch; a
// single pending callback on the main loop hands everything queued so far to the page
// as one array in one script evaluation, so the page stays responsive and the order
// is kept.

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

 private:
  void deliver();

  commands::EventBatch batch_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vpm::shell
