#pragma once
// The queue between command bodies, which send events from any thread at any rate,
// and the one thread that hands them to the page.
//
// A download sends one progress event per piece, tens of thousands per GiB. Rather
// than one hand-over per event, senders add to one queue and only the sender that
// finds no hand-over pending asks for one; that hand-over takes everything queued so
// far as a single JSON array. Events of one thread stay in the order sent.

#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vpm::commands {

class EventBatch {
 public:
  // Any thread. True when the caller must arrange one call of take() (none is pending).
  bool add(const std::string& name, const Json& payload);

  // Everything queued so far as the JSON text of an array of [name, payload] pairs,
  // or "" when nothing waits; the next add() asks for a new hand-over.
  std::string take();

 private:
  std::mutex mutex_;
  std::vector<std::string> queued_;  // each "[name,payload]" as JSON text
  bool take_pending_ = false;
};

}  // namespace vpm::commands
