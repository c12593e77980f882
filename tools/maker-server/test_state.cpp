/*
 * Keeps what tests observe and arrange, by request path. A request is logged by record(), whose
 * ticket goes back to answered() once a status is known. Queued answers leave in the order they
 * were pushed, and cuts are counted up to the caller's limit. One mutex guards all of this, and
 * getters return copies, so callers hold no reference into the shared maps.
 */
#include "test_state.hpp"

#include "core/text.hpp"

namespace vpm::maker {

std::uint64_t TestState::record(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // The library adds the peer's and its own address as headers of its own.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    const std::string text = core::lossy_utf8(value);
    headers[core::lossy_utf8(name)] = text;
    // Also under the lower-case name, so a lookup need not guess the client's spelling.
    headers[core::ascii_lower(core::lossy_utf8(name))] = text;
  }
  // The status stays null until answered() fills it in, so a test can tell a request still waiting
  // from one already answered.
  Json last = {{"method", req.method},
               {"target", core::lossy_utf8(req.target)},
               {"headers", std::move(headers)},
               {"body", core::lossy_utf8(req.body)},
               {"status", nullptr}};
  // Locked only now: the JSON is built from the request alone, so a large body does not hold up
  // other threads.
  const std::lock_guard lock(mutex_);
  auto& log = log_[req.path];
  ++log.count;
  log.ticket = ++tickets_;
  log.last = std::move(last);
  return log.ticket;
}

void TestState::answered(const std::string& path, std::uint64_t ticket, int status) {
  const std::lock_guard lock(mutex_);
  const auto found = log_.find(path);
  // With tickets 1 and 2 logged for one path, a late answered() for 1 finds 2 stored and changes
  // nothing.
  if (found != log_.end() && found->second.ticket == ticket) found->second.last["status"] = status;
}

bool TestState::take_cut(const std::string& path, std::uint64_t times) {
  const std::lock_guard lock(mutex_);
  auto& done = cuts_[path];
  // With `times` 2, successive calls give true, true, false; with 0 the first is already false.
  if (done >= times) return false;
  ++done;
  return true;
}

Json TestState::requests(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = log_.find(path);
  if (found == log_.end()) return Json{{"count", 0}, {"last", nullptr}};
  return Json{{"count", found->second.count}, {"last", found->second.last}};
}

void TestState::push_next(const std::string& path, NextAnswer answer) {
  const std::lock_guard lock(mutex_);
  next_[path].push_back(std::move(answer));
}

std::optional<NextAnswer> TestState::take_next(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto found = next_.find(path);
  if (found == next_.end() || found->second.empty()) return std::nullopt;
  NextAnswer answer = std::move(found->second.front());
  found->second.pop_front();
  // The answer was moved out beforehand, since erasing ends the life of the queue `found` points
  // to.
  if (found->second.empty()) next_.erase(found);
  return answer;
}

void TestState::set_catalogue(std::string text) {
  const std::lock_guard lock(mutex_);
  catalogue_ = std::move(text);
}

std::optional<std::string> TestState::catalogue() const {
  const std::lock_guard lock(mutex_);
  return catalogue_;
}

void TestState::set_app(std::string text) {
  const std::lock_guard lock(mutex_);
  app_ = std::move(text);
}

std::optional<std::string> TestState::app() const {
  const std::lock_guard lock(mutex_);
  return app_;
}

void TestState::reset() {
  // `tickets_` keeps counting, so an answer to a request logged before the reset cannot match a
  // later entry.
  const std::lock_guard lock(mutex_);
  log_.clear();
  cuts_.clear();
  next_.clear();
  catalogue_.reset();
  app_.reset();
}

}  // namespace vpm::maker
