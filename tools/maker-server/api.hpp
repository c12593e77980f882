#pragma once
// The maker's API under /v1/, as the real server speaks it.

#include <httplib.h>

#include "site.hpp"

namespace vpm::maker {

// Answers the request when its path is one of the API's; false otherwise.
bool handle_api(Site& site, const httplib::Request& req, httplib::Response& res);

}  // namespace vpm::maker
