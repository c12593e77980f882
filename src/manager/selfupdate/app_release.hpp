#pragma once
// The manager's own releases: which one is newer than the running copy, and where
// its download may come from.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "model/release.hpp"

namespace vpm::selfupdate {

// Asks the maker's server for the manager's releases and gives the newest one for this
// platform when it is newer than the running copy (core::app_version()); nothing when there is none. The
// error is the request helper's text.
Result<std::optional<model::Release>> find_app_update();

// Picks the update out of the server's answer to "/v1/app" (the part of
// find_app_update after the request).
std::optional<model::Release> pick_app_update(const Json& answer, const std::string& own_version);

// The update's address must be HTTPS, or plain HTTP on this computer's loopback
// address for a test server.
bool download_address_allowed(const std::string& url);

}  // namespace vpm::selfupdate
