#pragma once
// Events from command bodies to the page.
//
// emit may be called from any thread and at any rate (a download sends one progress
// event per piece, tens of thousands per GiB). Events wait in one queue; a single
// pending callback on the main loop hands everything queued so far to the page as one
// array in one script evaluation, so the page stays responsive and the order is kept.

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/context.hpp"

namespace vpm::shell {

class EventQueue final : public commands::EventSink {
 public:
  void emit(const std::string& name, const Json& payload) override;

  // Main thread only. Events are delivered to this view; without one they are dropped.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }

 private:
  void deliver();

  std::mutex mutex_;
  std::vector<std::string> queued_;  // each "[name,payload]" as JSON text
  bool delivery_pending_ = false;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vpm::shell
