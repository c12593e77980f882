#include "commands/event_batch.hpp"

namespace vpm::commands {
namespace {

// The key under which consecutive events of one kind replace each other; "" for
// events that are delivered one by one.
std::string merge_key(const std::string& name, const Json& payload) {
  if (name == "app-update-progress") return name;
  if (name == "install-progress" && payload.is_object()) {
    const auto product = payload.find("product");
    if (product != payload.end() && product->is_string()) {
      return name + '\n' + product->get_ref<const std::string&>();
    }
  }
  return {};
}

}  // namespace

bool EventBatch::add(const std::string& name, const Json& payload) {
  // Serialised on the sender's thread so the taking thread only joins texts.
  Item item{"[" + core::dump_compact(Json(name)) + "," + core::dump_compact(payload) + "]",
            merge_key(name, payload)};
  std::lock_guard lock(mutex_);
  if (!item.merge_key.empty() && !queued_.empty() && queued_.back().merge_key == item.merge_key) {
    queued_.back().text.swap(item.text);
  } else {
    queued_.push_back(std::move(item));
  }
  const bool ask = !take_pending_;
  take_pending_ = true;
  return ask;
}

std::string EventBatch::take() {
  std::vector<Item> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    take_pending_ = false;
  }
  if (batch.empty()) return {};
  std::size_t size = 2;
  for (const auto& item : batch) size += item.text.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i != 0) text += ',';
    text += batch[i].text;
  }
  text += ']';
  return text;
}

}  // namespace vpm::commands
