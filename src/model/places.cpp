/*
 * Turns the two optional bundle places into JSON and back. Writing gives both formats a member,
 * null where there is no place, and reading takes anything that is not an object as no place.
 */
#include "model/places.hpp"

namespace vpm::model {
namespace {

Json write_place(const std::optional<BundlePlace>& place) {
  if (!place) return Json(nullptr);
  Json object = Json::object();
  object["folder"] = place->folder;
  object["size"] = place->size;
  return object;
}

// An object always gives a place, whatever its members: {"folder": 3} reads as an empty folder
// with size 0, not as nothing.
std::optional<BundlePlace> read_place(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_object()) return std::nullopt;
  BundlePlace place;
  if (const auto folder = it->find("folder"); folder != it->end() && folder->is_string())
    place.folder = folder->get<std::string>();
  if (const auto size = it->find("size"); size != it->end()) (void)core::json_u64(*size, place.size);
  return place;
}

}  // namespace

Json write_places(const BundlePlaces& places) {
  Json answer = Json::object();
  answer["vst3"] = write_place(places.vst3);
  answer["au"] = write_place(places.au);
  return answer;
}

BundlePlaces read_places(const Json& value) {
  // The order must follow the fields of BundlePlaces, vst3 before au.
  return {read_place(value, "vst3"), read_place(value, "au")};
}

}  // namespace vpm::model
