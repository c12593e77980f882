#pragma once
// What the test controls change: the request log, answers queued for the next
// request to a path, the downloads cut so far, and overrides of the catalogue
// and the manager's releases.

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vpm::maker {

struct NextAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string mode = "answer";  // "answer", "hang" or "drop"
};

class TestState {
 public:
  // Logs the request; the ticket it returns lets answered() note the status of its answer.
  std::uint64_t record(const httplib::Request& req);
  // The status sent for the logged request (kept while it is still the path's last).
  void answered(const std::string& path, std::uint64_t ticket, int status);
  // {"count": n, "last": {...} or null}
  Json requests(const std::string& path) const;

  // Whether this download of `path` is to be cut: true for the first `times` calls per path.
  bool take_cut(const std::string& path, std::uint64_t times);

  void push_next(const std::string& path, NextAnswer answer);
  std::optional<NextAnswer> take_next(const std::string& path);

  void set_catalogue(std::string text);
  std::optional<std::string> catalogue() const;
  void set_app(std::string text);
  std::optional<std::string> app() const;

  void reset();

 private:
  struct Log {
    int count = 0;
    std::uint64_t ticket = 0;  // the last request's
    Json last;
  };
  mutable std::mutex mutex_;
  std::uint64_t tickets_ = 0;
  std::map<std::string, Log> log_;
  std::map<std::string, std::uint64_t> cuts_;
  std::map<std::string, std::deque<NextAnswer>> next_;
  std::optional<std::string> catalogue_;
  std::optional<std::string> app_;
};

}  // namespace vpm::maker
