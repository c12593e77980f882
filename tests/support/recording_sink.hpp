#pragma once
// An event sink that keeps every event, for in-process tests of commands.

#include <mutex>
#include <string>
#include <vector>

#include "commands/context.hpp"

namespace vpm::test {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class EventRecorder : public commands::EventSink {
 public:
  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vpm::test
