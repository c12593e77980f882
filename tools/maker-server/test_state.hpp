#pragma once
// What the test controls change: the request log, answers queued for the next
// request to a path, and overrides of the catalogue and the manager's releases.

#include <httplib.h>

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
  void record(const httplib::Request& req);
  // {"count": n, "last": {...} or null}
  Json requests(const std::string& path) const;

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
    Json last;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Log> log_;
  std::map<std::string, std::deque<NextAnswer>> next_;
  std::optional<std::string> catalogue_;
  std::optional<std::string> app_;
};

}  // namespace vpm::maker
