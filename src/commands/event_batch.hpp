#pragma once
// The queue between command bodies, which send events from any thread at any rate,
// and the one thread that hands them to the page.
//
// A download sends one progress event per piece, tens of thousands per GiB. Rather
// than one hand-over per event, senders add to one queue and only the sender that
// finds no hand-over pending asks for one; that hand-over takes everything queued so
// far as a single JSON array. Events of one thread stay in the order sent.
//
// The page shows a download's progress, not its history: a progress event
// ("install-progress" of one product, "app-update-progress") that follows one of the
// same kind and product still waiting in the queue takes its place. Only progress
// the page has not yet been handed is dropped, and the latest event of every run is
// kept, so the last event of a download always arrives. Other events never merge,
// and nothing merges across them.

#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vpm::commands {

class EventBatch {
 public:
  // Any thread. True when the caller must arrange one call of take() (none is pending).
  // Never waits for the taking thread beyond a short lock.
  bool add(const std::string& name, const Json& payload);

  // Everything queued so far as the JSON text of an array of [name, payload] pairs,
  // or "" when nothing waits; the next add() asks for a new hand-over.
  std::string take();

 private:
  struct Item {
    std::string text;       // "[name,payload]" as JSON text
    std::string merge_key;  // "" when the event never merges
  };

  std::mutex mutex_;
  std::vector<Item> queued_;
  bool take_pending_ = false;
};

}  // namespace vpm::commands
