/*
 * Turns the installed products into a set document, checks such a document back into entries, and
 * compares those entries with the catalogue. Reading stops at the first fault and answers with its
 * text, while planning goes through the whole set and gives each entry its own step, failed or
 * not. Nothing is installed here and no state is kept between calls: an install step carries the
 * release its caller needs. Versions are compared as exact text, without any ordering.
 */
#include "cli/sets.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "model/status.hpp"

namespace vpm::cli::sets {
namespace {

// The string member `key` of `object`, or nothing when it is missing or of another type.
const std::string* string_member(const Json& object, const char* key) {
  // The pointer answered leads into `object` itself, so it holds only while that JSON value lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// The first of the members `keys` that `object` gives twice, named for the failure text.
// Members the set file does not use may be given twice: they are ignored anyway.
Result<void> no_member_twice(const Json& object, std::initializer_list<const char*> keys,
                             const std::string& where) {
  // A member given twice carries a marker as its value. Looking for it before the members are read
  // lets the failure name the repetition instead of a missing or wrong value.
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end() && core::is_duplicate_marker(*found))
      return fail(where + " gives \"" + key + "\" twice");
  }
  return {};
}

// The release of `product`'s history with exactly this version text, or nothing.
const model::Release* find_release(const model::Product& product, const std::string& version) {
  // "1.2" does not find "1.2.0": the texts must be equal.
  for (const auto& release : product.history) {
    if (release.version == version) return &release;
  }
  return nullptr;
}

}  // namespace

// A product without an id is skipped because read_document would refuse the entry, and one without
// a real installed version has nothing to record. With nothing installed the document still has
// its "products" member, as an empty list.
Json make_document(const model::ProductsAnswer& answer, const std::string& platform) {
  Json entries = Json::array();
  for (const auto& product : answer.products) {
    if (product.id.empty()) continue;
    auto version = model::real_installed_version(product);
    if (!version) continue;
    Json entry = Json::object();
    entry["id"] = product.id;
    entry["version"] = std::move(*version);
    entries.push_back(std::move(entry));
  }
  Json document = Json::object();
  document["format"] = kFormat;
  document["platform"] = platform;
  document["products"] = std::move(entries);
  return document;
}

Result<Set> read_document(const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return fail("the set file is not JSON: " + parsed.error().text);
  const Json& document = *parsed;
  if (!document.is_object()) return fail("the set file is not a JSON object");
  if (auto once = no_member_twice(document, {"format", "platform", "products"}, "the set file"); !once)
    return fail(once.error());

  auto format = document.find("format");
  if (format == document.end()) return fail("the set file has no format");
  std::int64_t format_number = 0;
  // A value that cannot be read as a 64-bit integer is refused with the same text as a wrong
  // number, showing the value as the file has it.
  if (!core::json_i64(*format, format_number) || format_number != kFormat)
    return fail("the set file's format is " + core::dump_compact(*format) + ", not " +
                std::to_string(kFormat));

  Set set;
  auto platform = document.find("platform");
  if (platform == document.end()) return fail("the set file has no platform");
  if (!platform->is_string()) return fail("the set file's platform is not a text");
  if (platform->get_ref<const std::string&>().empty()) return fail("the set file's platform is empty");
  set.platform = platform->get<std::string>();

  auto products = document.find("products");
  if (products == document.end()) return fail("the set file has no products");
  if (!products->is_array()) return fail("the set file's products are not a list");

  std::set<std::string> seen;
  std::size_t number = 0;
  for (const auto& entry : *products) {
    // Counted from 1 for the failure texts, as an entry can be at fault before its id is known.
    // Later faults name the id instead.
    ++number;
    const std::string where = "product " + std::to_string(number) + " of the set file";
    if (!entry.is_object()) return fail(where + " is not an object");
    if (auto once = no_member_twice(entry, {"id", "version"}, where); !once) return fail(once.error());
    const auto* id = string_member(entry, "id");
    if (id == nullptr || id->empty()) return fail(where + " has no id");
    const auto* version = string_member(entry, "version");
    if (version == nullptr || version->empty()) return fail("the set file gives " + *id + " no version");
    // The insert answers false for an id already seen. Refusing it here means plan never gets two
    // versions for one product from a set that was read.
    if (!seen.insert(*id).second) return fail("the set file names " + *id + " twice");
    set.products.push_back(Entry{*id, *version});
  }
  return set;
}

std::vector<Step> plan(const Set& set, const model::ProductsAnswer& answer) {
  std::vector<Step> steps;
  steps.reserve(set.products.size());
  for (const auto& entry : set.products) {
    Step step;
    step.id = entry.id;
    // The id stands in as the name, so a product the catalogue lacks, or one without a name, can
    // still be shown.
    step.name = entry.id;
    step.to = entry.version;
    const auto* product = answer.find(entry.id);
    if (product == nullptr) {
      step.kind = Step::Kind::fail;
      step.reason = "no such product: " + entry.id;
      steps.push_back(std::move(step));
      continue;
    }
    if (!product->name.empty()) step.name = product->name;
    // Empty stands for not installed. It cannot equal the wanted version of a set that was read,
    // since read_document refuses empty versions, so a missing product is never taken for a kept
    // one.
    step.from = model::real_installed_version(*product).value_or("");
    // A link in either format is enough, and it is tested before the versions, so even a product
    // already at the wanted version fails while one is there.
    const bool linked = product->installed.vst3 == "dev" || product->installed.au == "dev";
    if (linked) {
      // A developer's build linked in place is theirs: a set never replaces it.
      step.kind = Step::Kind::fail;
      step.reason = "a development build is linked here, left alone: " + entry.id;
    } else if (step.from == step.to) {
      step.kind = Step::Kind::keep;
    } else if (const auto* release = find_release(*product, entry.version); release != nullptr) {
      // The installed version may be newer than the set's: with 1.3.0 installed and 1.2.0 in the
      // set and in the history, the step installs 1.2.0. The release is copied, so the step does
      // not depend on the answer for it.
      step.kind = Step::Kind::install;
      step.release = *release;
    } else {
      step.kind = Step::Kind::fail;
      step.reason = "no such version: " + entry.id + " " + entry.version;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace vpm::cli::sets
