#include "shell/events.hpp"

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"

namespace vpm::shell {

void EventQueue::emit(const std::string& name, const Json& payload) {
  // Serialised on the sender's thread so the main thread only joins texts.
  std::string item = "[" + core::dump_compact(Json(name)) + "," + core::dump_compact(payload) + "]";
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(item));
    schedule = !delivery_pending_;
    delivery_pending_ = true;
  }
  if (schedule) post_to_main([this] { deliver(); });
}

void EventQueue::deliver() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    delivery_pending_ = false;
  }
  if (view_ == nullptr || batch.empty()) return;
  std::size_t size = 64;
  for (const auto& item : batch) size += item.size() + 1;
  std::string script;
  script.reserve(size);
  script += kDeliverCall;
  script += "([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i != 0) script += ',';
    script += batch[i];
  }
  script += "]);";
  // JSON is a subset of JavaScript, so the batch is a literal of the script.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vpm::shell
