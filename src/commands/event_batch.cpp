#include "commands/event_batch.hpp"

namespace vpm::commands {

bool EventBatch::add(const std::string& name, const Json& payload) {
  // Serialised on the sender's thread so the taking thread only joins texts.
  std::string item = "[" + core::dump_compact(Json(name)) + "," + core::dump_compact(payload) + "]";
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(item));
  const bool ask = !take_pending_;
  take_pending_ = true;
  return ask;
}

std::string EventBatch::take() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    take_pending_ = false;
  }
  if (batch.empty()) return {};
  std::size_t size = 2;
  for (const auto& item : batch) size += item.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i != 0) text += ',';
    text += batch[i];
  }
  text += ']';
  return text;
}

}  // namespace vpm::commands
