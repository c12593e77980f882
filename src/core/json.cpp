#include "core/json.hpp"

#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vpm::core {

namespace {

// Containers nested deeper than this are refused: no record of the program's nests
// more than a few levels, and a hostile text could nest millions.
constexpr std::size_t kMaxDepth = 512;

// Builds the value from the reader's events in one pass: time linear in the text. A
// key given twice in one object gets the marker as its value (is_duplicate_marker).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return add(Json::binary({})); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& value) override {
    auto& top = open_.back();
    top.key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  using Members = std::vector<std::pair<const std::string, Json>>;

  struct Open {
    Json* value;
    std::string key;                                  // of an object: the key of the value to come
    std::unordered_map<std::string, std::size_t> at;  // of an object: where each key's member is
    bool dropped;
  };

  // Places a value in the open container (or as the root) and answers where it is.
  Json* place(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    auto& top = open_.back();
    if (top.value->is_array()) {
      top.value->get_ref<Json::array_t&>().push_back(std::move(value));
      return &top.value->get_ref<Json::array_t&>().back();
    }
    auto& members = static_cast<Members&>(top.value->get_ref<Json::object_t&>());
    if (const auto found = top.at.find(top.key); found != top.at.end()) {
      auto& member = members[found->second].second;
      member = Json::binary({});
      return &member;
    }
    top.at.emplace(top.key, members.size());
    members.emplace_back(std::move(top.key), std::move(value));
    return &members.back().second;
  }

  bool add(Json value) {
    (void)place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (open_.size() >= kMaxDepth) {
      error = "the JSON text nests more than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    const bool object = container.is_object();
    Json* placed = place(std::move(container));
    // A duplicated key's container is read into a value of its own and dropped: the
    // marker stays in its place.
    const bool dropped = placed->is_binary();
    if (dropped) {
      dropped_.push_back(object ? Json::object() : Json::array());
      placed = &dropped_.back();
    }
    open_.push_back(Open{placed, {}, {}, dropped});
    return true;
  }

  bool close() {
    if (open_.back().dropped) dropped_.pop_back();
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  std::deque<Json> dropped_;  // stays where it is while more are added
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  StrictBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& error) {
    builder.error = error.what();
  }
  if (!parsed) {
    std::string what = builder.error.empty() ? std::string("the JSON text is not valid") : builder.error;
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return fail(what);
  }
  return std::move(builder.root);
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
