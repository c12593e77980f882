#include "cli/sets.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "core/version_order.hpp"

namespace vpm::cli::sets {
namespace {

// A version text of the products answer's "installed": a non-empty string.
const std::string* version_text(const Json& installed, const char* format) {
  auto found = installed.find(format);
  if (found == installed.end() || !found->is_string()) return nullptr;
  const auto& text = found->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

// The string member `key` of `object`, or nothing when it is missing or of another type.
const std::string* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// The first of the members `keys` that `object` gives twice, named for the failure text.
// Members the set file does not use may be given twice: they are ignored anyway.
Result<void> no_member_twice(const Json& object, std::initializer_list<const char*> keys,
                             const std::string& where) {
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end() && core::is_duplicate_marker(*found))
      return fail(where + " gives \"" + key + "\" twice");
  }
  return {};
}

// The products answer's record of `id`, or nothing.
const Json* find_product(const Json& products_answer, const std::string& id) {
  if (!products_answer.is_object()) return nullptr;
  auto products = products_answer.find("products");
  if (products == products_answer.end() || !products->is_array()) return nullptr;
  for (const auto& product : *products) {
    const auto* product_id = string_member(product, "id");
    if (product_id != nullptr && *product_id == id) return &product;
  }
  return nullptr;
}

// The release of `product`'s history with exactly this version text, or nothing.
const Json* find_release(const Json& product, const std::string& version) {
  auto history = product.find("history");
  if (history == product.end() || !history->is_array()) return nullptr;
  for (const auto& release : *history) {
    const auto* release_version = string_member(release, "version");
    if (release_version != nullptr && *release_version == version) return &release;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> installed_version(const Json& product) {
  if (!product.is_object()) return std::nullopt;
  auto installed = product.find("installed");
  if (installed == product.end() || !installed->is_object()) return std::nullopt;
  const auto* vst3 = version_text(*installed, "vst3");
  const auto* au = version_text(*installed, "au");
  if (vst3 != nullptr && *vst3 == "dev") vst3 = nullptr;
  if (au != nullptr && *au == "dev") au = nullptr;
  if (vst3 != nullptr && au != nullptr) return core::version_newer(*vst3, *au) ? *au : *vst3;
  if (vst3 != nullptr) return *vst3;
  if (au != nullptr) return *au;
  return std::nullopt;
}

Json make_document(const Json& products_answer, const std::string& platform) {
  Json entries = Json::array();
  if (products_answer.is_object()) {
    auto products = products_answer.find("products");
    if (products != products_answer.end() && products->is_array()) {
      for (const auto& product : *products) {
        const auto* id = string_member(product, "id");
        if (id == nullptr || id->empty()) continue;
        auto version = installed_version(product);
        if (!version) continue;
        Json entry = Json::object();
        entry["id"] = *id;
        entry["version"] = std::move(*version);
        entries.push_back(std::move(entry));
      }
    }
  }
  Json document = Json::object();
  document["format"] = kFormat;
  document["platform"] = platform;
  document["products"] = std::move(entries);
  return document;
}

Result<Set> read_document(const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return fail("the set file is not JSON: " + parsed.error());
  const Json& document = *parsed;
  if (!document.is_object()) return fail("the set file is not a JSON object");
  if (auto once = no_member_twice(document, {"format", "platform", "products"}, "the set file"); !once)
    return fail(once.error());

  auto format = document.find("format");
  if (format == document.end()) return fail("the set file has no format");
  std::int64_t format_number = 0;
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
    ++number;
    const std::string where = "product " + std::to_string(number) + " of the set file";
    if (!entry.is_object()) return fail(where + " is not an object");
    if (auto once = no_member_twice(entry, {"id", "version"}, where); !once) return fail(once.error());
    const auto* id = string_member(entry, "id");
    if (id == nullptr || id->empty()) return fail(where + " has no id");
    const auto* version = string_member(entry, "version");
    if (version == nullptr || version->empty()) return fail("the set file gives " + *id + " no version");
    if (!seen.insert(*id).second) return fail("the set file names " + *id + " twice");
    set.products.push_back(Entry{*id, *version});
  }
  return set;
}

// A format of the product is a developer's link.
static bool linked(const Json& product) {
  const auto found = product.find("installed");
  if (found == product.end() || !found->is_object()) return false;
  for (const char* format : {"vst3", "au"}) {
    const auto version = found->find(format);
    if (version != found->end() && version->is_string() && version->get<std::string>() == "dev") return true;
  }
  return false;
}

std::vector<Step> plan(const Set& set, const Json& products_answer) {
  std::vector<Step> steps;
  steps.reserve(set.products.size());
  for (const auto& entry : set.products) {
    Step step;
    step.id = entry.id;
    step.name = entry.id;
    step.to = entry.version;
    const Json* product = find_product(products_answer, entry.id);
    if (product == nullptr) {
      step.kind = Step::Kind::fail;
      step.reason = "no such product: " + entry.id;
      steps.push_back(std::move(step));
      continue;
    }
    if (const auto* name = string_member(*product, "name"); name != nullptr && !name->empty())
      step.name = *name;
    step.from = installed_version(*product).value_or("");
    if (linked(*product)) {
      // A developer's build linked in place is theirs: a set never replaces it.
      step.kind = Step::Kind::fail;
      step.reason = "a development build is linked here, left alone: " + entry.id;
    } else if (step.from == step.to) {
      step.kind = Step::Kind::keep;
    } else if (const Json* release = find_release(*product, entry.version); release != nullptr) {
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
