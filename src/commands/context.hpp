#pragma once
// What a command body may use besides its arguments: the event sink, the
// platform and the way to end the application.

#include <chrono>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "platform/platform.hpp"

namespace vpm::commands {

// Receives the events that command bodies send. emit may be called from any thread;
// the events of one thread are delivered in the order sent.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const Json& payload) = 0;
};

struct Context {
  EventSink& events;
  platform::Platform& platform;
  // Ends the application with the given exit code; callable from any thread.
  std::function<void(int)> quit;
  // How long a piece of work on a product waits for another run that holds the product
  // (the command line waits; the window answers "busy" at once and shows it). While
  // it waits, the event "run-waiting" {product, pid} says so, once.
  std::chrono::milliseconds lock_wait{0};
  // A product whose installed bundle a running program has loaded is left as it is
  // (the command line's --skip-in-use); otherwise it is changed and the answer says so.
  bool skip_in_use = false;

  // Sends an event; a failure to deliver it is ignored and never fails the command.
  void emit(const std::string& name, const Json& payload) const noexcept;
};

}  // namespace vpm::commands
