#pragma once
// Release archives from the local maker's server: each call has it build a real zip
// with the given entries and answers the release record that points to it.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/maker_server.hpp"
#include "support/plugin_fixtures.hpp"

namespace vpm::plugins_test {

class ReleaseServer {
 public:
  // {"version", "platform": "macos", "url", "sha256", "size", ...} of a new archive.
  Json release(const std::vector<ZipEntry>& entries, const std::string& version);
  // How many archive downloads were asked for so far.
  int downloads() const;

  const test::MakerServer& server() const { return server_; }

 private:
  test::MakerServer server_;
  int count_ = 0;
};

}  // namespace vpm::plugins_test
