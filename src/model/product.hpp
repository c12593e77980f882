#pragma once
// One catalogue entry as the window receives it: the server's description of a
// plug-in merged with what is installed on this computer.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "model/release.hpp"

namespace vpm::model {

// The installed version of each format: a version text, "dev" for a development
// link, or nothing. The two are independent of each other.
struct Installed {
  std::optional<std::string> vst3;
  std::optional<std::string> au;

  bool operator==(const Installed&) const = default;
};

struct Product {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  bool free = false;
  Installed installed;
  // What the folder for every user holds (Linux: /usr/local/lib/vst3), when `installed`
  // tells the user's folders: a host takes the user's bundle first, this one otherwise.
  Installed system;
  std::optional<Release> latest;  // history's first element, or nothing when history is empty
  std::vector<Release> history;   // the valid releases of the profile's platform, in the server's order

  bool operator==(const Product&) const = default;
};

// Builds an entry from one element of the server's `products` array. Never fails: a
// member of the wrong type takes its default, an element that is no object gives an
// entry with every member at its default, and releases that are for another platform
// or invalid are left out.
Product build_product(const Json& entry, Installed installed);

// id, name, description, category, free, installed {vst3, au}, latest, history; and
// system {vst3, au} after installed when that folder holds one of the bundles.
Json write_product(const Product& product);

// A record as write_product writes it, read back by the same rules as build_product: a
// member of the wrong type takes its default, and an invalid release is left out.
Product read_product(const Json& record);

}  // namespace vpm::model
