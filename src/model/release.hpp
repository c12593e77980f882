#pragma once
// One published build of a plug-in or of the manager, exactly as the maker's
// server describes it.

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vpm::model {

struct Release {
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string notes;
  std::int64_t created = 0;
  std::string signature;

  bool operator==(const Release&) const = default;
};

// Reads a release strictly: required and optional keys with their exact JSON types,
// integers only for size and created, a key given twice (see core::parse_json) makes
// the record invalid, other keys are ignored. The error names the first fault.
Result<Release> read_release(const Json& value);

// All eight members, always.
Json write_release(const Release& release);

}  // namespace vpm::model
