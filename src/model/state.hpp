#pragma once
// The answer of the state command: who is signed in, this computer, the server, the
// program's version and platform, the plug-in formats it installs, and whether a
// package manager owns this copy.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vpm::model {

struct StateAnswer {
  bool signed_in = false;
  std::optional<std::string> email;
  std::string computer;
  std::string server;
  std::string version;
  std::string platform;
  std::vector<std::string> formats;  // "vst3", "au"
  bool packaged = false;
  // The version a self-update of a moment ago put in place: told once, by the first
  // answer after the relaunch.
  std::optional<std::string> updated_to;
};

// {signed_in, email, computer, server, version, platform, formats, packaged}, and
// updated_to only when there is one.
Json write_state(const StateAnswer& state);

// The answer as written above; members of the wrong type take their defaults.
StateAnswer read_state(const Json& value);

}  // namespace vpm::model
