#pragma once
// The one retry policy of the network code, for calls to the maker's server and
// downloads alike: which failures another try may not meet, how long to pause before
// it, and when no try is left. The tries of one exchange always stay inside its time
// limit: a pause that would end past the limit is never taken.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace vpm::core {

using SteadyClock = std::chrono::steady_clock;

// The kind of a transport failure as one word, as the download's failure text names
// it: "bad address", "name resolution", "connect", "timeout", "tls", "read" or "request".
std::string_view transport_failure_word(CURLcode code);

// Transport failures that another try may not meet: connecting, time-outs and a read
// that was cut. Addresses, names, certificates and what a server answered on purpose
// stay as they are.
bool transient_transport(CURLcode code);

// Transport failures that mean the other side could not be reached (the transient ones,
// a name that does not resolve and a TLS handshake that fails), as opposed to a
// request that this program got wrong.
bool unreachable_transport(CURLcode code);

// Answers of a gateway in front of a server that could not reach it.
bool transient_status(long status);

// Counts the tries of one exchange. Made before the first; after each failure that
// another try may not meet, pause_before_next() tells how long to wait, or that no
// try is left: the tries are used up (core::limits().attempts) or the pause would end
// at or after `deadline`. The pauses double from core::limits().retry_pause.
class Retries {
 public:
  Retries();

  std::optional<std::chrono::milliseconds> pause_before_next(
      std::optional<SteadyClock::time_point> deadline = std::nullopt);

 private:
  int tries_ = 1;
  int attempts_;
  std::chrono::milliseconds pause_;
};

}  // namespace vpm::core
