#pragma once
// The page's way to the commands: the global object `zqmShell`, defined by a script
// injected at document start, and the handler that answers its calls.
//
//   zqmShell.invoke(name, args) -> Promise: resolves with the command's JSON result,
//       rejects with the error text itself (a string, never an Error object).
//   zqmShell.listen(event, handler) -> Promise of a function that removes the handler;
//       handler({event, payload}) for every event of that name, in the order sent.
//
// A call reaches the shell as the JSON text {"name", "args"} on the message handler
// "zqmShell" and is answered with the JSON text of an envelope,
// {"ok": true, "result": <json>} or {"ok": false, "error": "<text>"}, which the script
// unwraps: an error reply of the message handler would reach the page as an Error.

#include <webkit2/webkit2.h>

#include "commands/table.hpp"
#include "shell/glib_handle.hpp"

namespace vpm::shell {

class EventQueue;

// The page function that receives a batch of events: [[name, payload], ...].
inline constexpr const char* kDeliverCall = "window.zqmShell.__deliver";

// The envelope text of one answer.
std::string envelope(const commands::Outcome& outcome);

using ScriptReplyHandle =
    Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref, webkit_script_message_reply_ref>;

class Bridge {
 public:
  // Answers reach the page after the events queued before them in `events`.
  Bridge(commands::CommandTable& table, EventQueue& events) : table_(table), events_(events) {}

  // Adds the global object and the call handler to the view's content manager. Main thread.
  void attach(WebKitWebView* view);
  // Answers that arrive from now on are dropped. Main thread.
  void detach() { view_ = nullptr; }

 private:
  // A call waiting for its answer. Its references are taken and given back on the
  // main thread only: the worker that runs the command carries the record along but
  // may drop the last pointer to it.
  struct PendingCall {
    ScriptReplyHandle reply;
    ObjectHandle<JSCContext> context;
  };

  static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer self);
  void answer(PendingCall& call, const std::string& text);

  commands::CommandTable& table_;
  EventQueue& events_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vpm::shell
