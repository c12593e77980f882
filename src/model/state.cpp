/*
 * Converts the state command's answer to JSON and back. The two optional texts travel differently:
 * a missing email is written as null, while a missing updated_to leaves no key at all. read_state
 * accepts either form for both, since it takes these members only when they are strings.
 */
#include "model/state.hpp"

namespace vpm::model {
Json write_state(const StateAnswer& state) {
  Json answer = Json::object();
  answer["signed_in"] = state.signed_in;
  answer["email"] = state.email ? Json(*state.email) : Json(nullptr);
  answer["computer"] = state.computer;
  answer["server"] = state.server;
  answer["version"] = state.version;
  answer["platform"] = state.platform;
  Json formats = Json::array();
  for (const auto& format : state.formats) formats.push_back(format);
  answer["formats"] = std::move(formats);
  answer["packaged"] = state.packaged;
  if (state.updated_to) answer["updated_to"] = *state.updated_to;
  return answer;
}

StateAnswer read_state(const Json& value) {
  StateAnswer state;
  // Anything but an object gives the defaults: signed out, no email, no formats.
  if (!value.is_object()) return state;
  state.signed_in = core::flag_member(value, "signed_in");
  if (const auto email = value.find("email"); email != value.end() && email->is_string())
    state.email = email->get<std::string>();
  state.computer = core::text_member(value, "computer");
  state.server = core::text_member(value, "server");
  state.version = core::text_member(value, "version");
  state.platform = core::text_member(value, "platform");
  if (const auto formats = value.find("formats"); formats != value.end() && formats->is_array()) {
    for (const auto& format : *formats) {
      // Entries that are not texts are dropped one by one: ["vst3", 5, "au"] gives vst3 and au.
      if (format.is_string()) state.formats.push_back(format.get<std::string>());
    }
  }
  state.packaged = core::flag_member(value, "packaged");
  if (const auto updated = value.find("updated_to"); updated != value.end() && updated->is_string())
    state.updated_to = updated->get<std::string>();
  return state;
}

}  // namespace vpm::model
