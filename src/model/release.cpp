/*
 * Reads a release record from JSON, stopping at the first fault, and writes one out again.
 * read_release looks for repeated keys, then takes the required texts, the size, the optional
 * texts and `created` in that order, which decides the fault reported. read_text does the lookup
 * and type check for the text members.
 */
#include "model/release.hpp"

namespace vpm::model {
namespace {

// Returns true when the text was stored and false when an optional key is absent, leaving `out` as
// it was. Both count as success to read_release, which tests only for an error.
Result<bool> read_text(const Json& object, const char* key, bool required, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(std::string("missing key \"") + key + "\"");
    return false;
  }
  if (!it->is_string()) return fail(std::string("key \"") + key + "\" must be a string");
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<Release> read_release(const Json& value) {
  if (!value.is_object()) return fail("a release must be an object");
  // A key given twice is a fault even under a key this reader otherwise ignores.
  for (const auto& [key, member] : value.items()) {
    // Runs before any member is read, so a record with a repeated "notes" and no "url" is reported
    // for the repetition.
    if (core::is_duplicate_marker(member)) return fail("key \"" + key + "\" occurs twice");
  }
  Release release;
  for (auto [key, field] : {std::pair{"version", &release.version},
                            {"platform", &release.platform},
                            {"url", &release.url},
                            {"sha256", &release.sha256}}) {
    if (auto read = read_text(value, key, true, *field); !read) return fail(read.error());
  }
  const auto size = value.find("size");
  if (size == value.end()) return fail("missing key \"size\"");
  if (!core::json_u64(*size, release.size)) return fail("key \"size\" must be a whole number of bytes");
  for (auto [key, field] : {std::pair{"notes", &release.notes}, {"signature", &release.signature}}) {
    if (auto read = read_text(value, key, false, *field); !read) return fail(read.error());
  }
  if (const auto created = value.find("created"); created != value.end()) {
    if (!core::json_i64(*created, release.created))
      return fail("key \"created\" must be a whole number of seconds");
  }
  return release;
}

Json write_release(const Release& release) {
  Json out = Json::object();
  out["version"] = release.version;
  out["platform"] = release.platform;
  out["url"] = release.url;
  out["sha256"] = release.sha256;
  out["size"] = release.size;
  out["notes"] = release.notes;
  // A release read without `created` is written with 0, its default.
  out["created"] = release.created;
  out["signature"] = release.signature;
  return out;
}

}  // namespace vpm::model
