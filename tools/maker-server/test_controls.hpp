#pragma once
// The controls under /test/ that tests use to force every failure the program
// must handle. Only with --test-controls, and only for clients on this computer.

#include <httplib.h>

#include "site.hpp"
#include "test_state.hpp"

namespace vpm::maker {

// Answers a request whose path starts with "/test/".
void handle_test_control(Site& site, const httplib::Request& req, httplib::Response& res);

// Answers a request the way a queued /test/next said.
void apply_next_answer(const NextAnswer& answer, const httplib::Request& req, httplib::Response& res);

}  // namespace vpm::maker
