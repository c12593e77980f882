#pragma once
// A set of plug-ins as a file: what `export` writes and `apply` makes true.
//
//   {"format": 1, "platform": "macos",
//    "products": [{"id": "Vise", "version": "1.2.0"}, …]}
//
// The version is the one the product is installed at: the older of its VST3 and AU
// versions when they differ. A developer's link is no version and is left out.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "model/products_answer.hpp"
#include "model/release.hpp"

namespace vpm::cli::sets {

inline constexpr int kFormat = 1;

// The set of what the products answer shows installed, in the answer's order.
Json make_document(const model::ProductsAnswer& answer, const std::string& platform);

struct Entry {
  std::string id;
  std::string version;
};

struct Set {
  std::string platform;
  std::vector<Entry> products;
};

// A set file's text, checked: JSON, format 1, the platform text, each entry an id and a
// version (strings, no id twice). Failure texts name the fault ("the set file is not
// JSON: …", "the set file's format is 2, not 1", …).
Result<Set> read_document(const std::string& text);

// What apply does for one entry.
struct Step {
  enum class Kind { keep, install, fail };
  Kind kind = Kind::keep;
  std::string id;
  std::string name;        // as the catalogue names it (the id when unknown)
  std::string from;        // the installed version, empty when not installed
  std::string to;          // the set's version
  model::Release release;  // the release to install (Kind::install)
  std::string reason;      // Kind::fail: "no such product: X", "no such version: X 9.9.9"
};

// One step per entry of the set, in its order, against the products answer: keep when
// installed at that version, install when the version is published (history), fail
// otherwise. Products absent from the set are left alone.
std::vector<Step> plan(const Set& set, const model::ProductsAnswer& answer);

}  // namespace vpm::cli::sets
