/*
 * Builds catalogue entries from the server's JSON and carries them to the window and back as
 * records. build_product filters the releases by platform and derives the latest one from what
 * remains, while read_product takes both from the record as write_product left them. Neither
 * rejects an entry: members that do not fit fall back to defaults.
 */
#include "model/product.hpp"

#include <string_view>

#include "core/profile.hpp"

namespace vpm::model {
namespace {

// The type is tested before get_ref, which throws on a value that is not a string. The comparison
// is exact, and a release without a platform belongs to none.
bool for_this_platform(const Json& release, std::string_view platform) {
  const auto it = release.find("platform");
  return it != release.end() && it->is_string() && it->get_ref<const std::string&>() == platform;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Product build_product(const Json& entry, Installed installed) {
  Product product;
  product.installed = std::move(installed);
  if (!entry.is_object()) return product;
  product.id = core::text_member(entry, "id", "");
  // The id is read first because it stands in for a missing name.
  product.name = core::text_member(entry, "name", product.id);
  product.description = core::text_member(entry, "description", "");
  product.category = core::text_member(entry, "category", "");
  product.free = core::flag_member(entry, "free");
  if (const auto releases = entry.find("releases"); releases != entry.end() && releases->is_array()) {
    const std::string_view platform = core::platform_text(core::active_profile());
    for (const auto& element : *releases) {
      if (!element.is_object() || !for_this_platform(element, platform)) continue;
      // The reason a release is invalid is of no use to the page: it is simply not offered.
      if (auto release = read_release(element)) product.history.push_back(std::move(*release));
    }
  }
  // The first valid release for this platform, in the server's order; versions are not compared.
  // If the server lists one for another platform, then 2.1 and 2.0 for this one, latest is 2.1.
  // With none left it stays empty.
  if (!product.history.empty()) product.latest = product.history.front();
  return product;
}

Product read_product(const Json& record) {
  Product product;
  if (!record.is_object()) return product;
  product.id = core::text_member(record, "id", "");
  product.name = core::text_member(record, "name", product.id);
  product.description = core::text_member(record, "description", "");
  product.category = core::text_member(record, "category", "");
  product.free = core::flag_member(record, "free");
  // Shared by "installed" and "system". A missing member gives both formats empty, which is also
  // how a record without "system" reads, since write_product leaves that member out when it has
  // nothing to tell.
  const auto versions = [&](const char* member) -> Installed {
    const auto found = record.find(member);
    if (found == record.end() || !found->is_object()) return {};
    const auto version = [&](const char* format) -> std::optional<std::string> {
      const auto it = found->find(format);
      if (it == found->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // Filled by position, so the order must follow the fields of Installed. Each format is read on
    // its own: a bad "au" leaves "vst3" intact.
    return {version("vst3"), version("au")};
  };
  product.installed = versions("installed");
  product.system = versions("system");
  // Read from its own member and not from the history, so an invalid "latest" stays empty even
  // when the history has valid releases.
  if (const auto latest = record.find("latest"); latest != record.end() && latest->is_object()) {
    if (auto release = read_release(*latest)) product.latest = std::move(*release);
  }
  if (const auto history = record.find("history"); history != record.end() && history->is_array()) {
    for (const auto& element : *history) {
      if (auto release = read_release(element)) product.history.push_back(std::move(*release));
    }
  }
  return product;
}

Json write_product(const Product& product) {
  Json out = Json::object();
  // Members added here must also be read in read_product, or they are lost when a record is read
  // back.
  out["id"] = product.id;
  out["name"] = product.name;
  out["description"] = product.description;
  out["category"] = product.category;
  out["free"] = product.free;
  const auto versions = [](const Installed& installed) {
    Json out = Json::object();
    out["vst3"] = optional_text(installed.vst3);
    out["au"] = optional_text(installed.au);
    return out;
  };
  out["installed"] = versions(product.installed);
  // Only where the folder for every user holds something: the record keeps its eight
  // members everywhere else.
  if (product.system.vst3 || product.system.au) out["system"] = versions(product.system);
  // Written as null when there is no release, so the member is always present; read_product takes
  // null as nothing.
  out["latest"] = product.latest ? write_release(*product.latest) : Json(nullptr);
  Json history = Json::array();
  for (const auto& release : product.history) history.push_back(write_release(release));
  out["history"] = std::move(history);
  return out;
}

}  // namespace vpm::model
