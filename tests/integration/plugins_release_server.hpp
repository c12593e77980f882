#pragma once
// Release archives served over loopback HTTP: each call builds a real zip with the
// given entries and answers the release record that points to it.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "plugins_fixtures.hpp"
#include "plugins_scripted_http.hpp"
#include "support/temp_dir.hpp"

namespace vpm::test {

class ReleaseServer {
 public:
  // {"version", "platform": "macos", "url", "sha256", "size", ...} of a new archive.
  Json release(const std::vector<ZipEntry>& entries, const std::string& version);
  // How many archive downloads were asked for so far.
  int downloads();

 private:
  TempDir dir_;
  ScriptedHttp http_;
  int count_ = 0;
};

}  // namespace vpm::test
