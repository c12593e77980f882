#include "shell/bridge.hpp"

#include <memory>

#include "core/json.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"

namespace vpm::shell {
namespace {

constexpr const char* kChannel = "zqmShell";

using UserScriptHandle = Handle<WebKitUserScript, webkit_user_script_unref, webkit_user_script_ref>;

std::string take_string(char* text) {
  const StringHandle owned(text);
  return owned ? owned.get() : "";
}

// Calls come only from the page itself: a view that somehow shows another address
// gets no commands.
bool shows_page(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const std::string prefix = page_address("");
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

}  // namespace

std::string envelope(const commands::Outcome& outcome) {
  // A result is written inside the envelope's text as it stands, not copied into it
  // first: the catalogue's answer is long.
  if (outcome) return R"({"ok":true,"result":)" + core::dump_compact(*outcome) + '}';
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = outcome.error();
  return core::dump_compact(answer);
}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const UserScriptHandle script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                       nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  g_signal_connect(content, "script-message-with-reply-received::zqmShell", G_CALLBACK(on_call), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
}

gboolean Bridge::on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  JSCContext* context = jsc_value_get_context(message);

  std::string name;
  Json args = Json::object();
  std::string refused;
  if (!shows_page(bridge->view_)) {
    refused = "commands are only available to the application's page";
  } else if (!jsc_value_is_string(message)) {
    refused = "a command call must be a JSON text";
  } else {
    auto call = core::parse_json(take_string(jsc_value_to_string(message)));
    if (!call || !call->is_object() || !call->contains("name") || !call->at("name").is_string()) {
      refused = "a command call must be a JSON object with a \"name\" text";
    } else {
      name = call->at("name").get<std::string>();
      if (call->contains("args")) args = call->at("args");
    }
  }

  auto call =
      std::make_shared<PendingCall>(ScriptReplyHandle::ref(reply), ObjectHandle<JSCContext>::ref(context));
  if (!refused.empty()) {
    bridge->answer(*call, envelope(std::unexpected(refused)));
    return TRUE;
  }
  // The answer comes on the call's worker thread and is handed to the page on the
  // main thread; the bridge lives as long as the process, so `bridge` stays valid.
  bridge->table_.call(std::move(name), std::move(args), [bridge, call](commands::Outcome outcome) {
    post_to_main([bridge, call, text = envelope(outcome)] { bridge->answer(*call, text); });
  });
  return TRUE;
}

void Bridge::answer(PendingCall& call, const std::string& text) {
  // Moved out so that they are given back here, on the main thread.
  const auto reply = std::move(call.reply);
  const auto context = std::move(call.context);
  if (view_ != nullptr) {
    // A command's progress comes before its answer, as it was sent.
    events_.flush();
    const ObjectHandle<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
}

}  // namespace vpm::shell
