#include "core/json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace vpm::core {

Result<Json> parse_json(std::string_view text) {
  // One set of seen keys per open object; a repeated key marks the value that follows it.
  std::vector<std::set<std::string>> seen;
  std::vector<bool> duplicate_pending;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (!duplicate_pending.empty() && duplicate_pending.back()) {
          // The object itself is the duplicate value; its end event replaces it.
        }
        seen.emplace_back();
        duplicate_pending.push_back(false);
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        duplicate_pending.back() = !seen.back().insert(key).second;
        break;
      }
      case Json::parse_event_t::object_end:
        seen.pop_back();
        duplicate_pending.pop_back();
        if (!duplicate_pending.empty() && duplicate_pending.back()) {
          parsed = Json::binary({});
          duplicate_pending.back() = false;
        }
        break;
      case Json::parse_event_t::array_start:
        seen.emplace_back();
        duplicate_pending.push_back(false);
        break;
      case Json::parse_event_t::array_end:
        seen.pop_back();
        duplicate_pending.pop_back();
        if (!duplicate_pending.empty() && duplicate_pending.back()) {
          parsed = Json::binary({});
          duplicate_pending.back() = false;
        }
        break;
      case Json::parse_event_t::value:
        if (!duplicate_pending.empty() && duplicate_pending.back()) {
          parsed = Json::binary({});
          duplicate_pending.back() = false;
        }
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& error) {
    std::string what = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return fail(what);
  }
}

bool is_duplicate_marker(const Json& value) {
  return value.is_binary();
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool json_u64(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  return false;
}

bool json_i64(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

std::string text_member(const Json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool flag_member(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace vpm::core
