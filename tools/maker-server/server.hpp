#pragma once
// The HTTP(S) server: one thread per connection, every request through one dispatcher.

#include <httplib.h>

#include <memory>

#include "site.hpp"

namespace vpm::maker {

// A plain or TLS server as the options say; null with a message on stderr when the
// certificate or key cannot be used.
std::unique_ptr<httplib::Server> make_server(const Options& options, const std::filesystem::path& cert,
                                             const std::filesystem::path& key);

void install_routes(httplib::Server& server, Site& site);

}  // namespace vpm::maker
