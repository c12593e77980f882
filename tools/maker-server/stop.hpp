#pragma once
// The server-wide stop request. Handlers that hold a connection open on purpose
// (a stalled download, a request that is never answered) wait on it, so that
// stopping the server never waits for a client to give up.

#include <chrono>

namespace vpm::maker {

void request_stop();
bool stop_requested();

// Waits up to `timeout`; true when the stop was requested meanwhile (or before).
bool wait_for_stop(std::chrono::milliseconds timeout);

}  // namespace vpm::maker
