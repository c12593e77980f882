#pragma once
// JSON as the program reads and writes it.
//
// Objects keep the order of their members, so written records come out in the
// order the program builds them. Reading is strict where the records need it:
// a key given twice inside one object is not silently resolved; the value under
// that key is replaced by a marker that no JSON text can produce, so a reader
// that expects a string, a number or an object there sees the wrong type and
// rejects just that object, not the whole document.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vpm {

using Json = nlohmann::ordered_json;

namespace core {

// Parses a whole JSON text (white space around the value allowed, nothing else after it).
// The error is the reader's description of the fault.
Result<Json> parse_json(std::string_view text);

// The string member `key` of an object; `fallback` when it is missing, of another type
// or the value is no object.
std::string text_member(const Json& object, const char* key, std::string fallback = {});

// The boolean member `key` of an object; false when it is missing or of another type.
bool flag_member(const Json& object, const char* key);

// True for the marker that stands in for a key given twice.
bool is_duplicate_marker(const Json& value);

// Compact JSON text, no spaces or line breaks; invalid UTF-8 in strings is replaced.
std::string dump_compact(const Json& value);

// The JSON number is an integer written without fraction or exponent, and fits the type.
bool json_u64(const Json& value, std::uint64_t& out);
bool json_i64(const Json& value, std::int64_t& out);

}  // namespace core
}  // namespace vpm
