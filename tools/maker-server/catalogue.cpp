/*
 * Turns the parsed data file into the products answer, writing a zip archive for each release
 * object that has no `url`. For such a release, build_catalogue derives a file name, writes the
 * archive, reads its digest and length back from disk, and lets with_file put them into the
 * release. The archive must therefore be complete before its facts are taken. The first failure to
 * write or read an archive ends the whole build with its error text.
 */
#include "catalogue.hpp"

#include <set>

#include "bundles.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "support/zip_writer.hpp"

namespace vpm::maker {
std::expected<Json, std::string> read_data_file(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text)
    return std::unexpected("cannot read " + core::path_text(file) + ": " + core::os_error_text(text.error()));
  auto data = core::parse_json(*text);
  if (!data) return std::unexpected(core::path_text(file) + ": " + data.error().text);
  if (!data->is_object()) return std::unexpected(core::path_text(file) + ": not a JSON object");
  return std::move(*data);
}

// "a/b" becomes "a_b", ".." becomes "_.." and an empty text becomes "_", so the result can't name
// another directory.
std::string file_name_part(std::string text) {
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up are negative where char is signed, and UTF-8 names
    // would turn into underscores.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (text.empty() || text == "." || text == "..") text = "_" + text;
  return text;
}

std::int64_t archive_time(const Json& release) {
  std::int64_t created = 0;
  // A zero or negative time counts as none.
  if (release.is_object() && release.contains("created") && core::json_i64(release.at("created"), created) &&
      created > 0) {
    return created;
  }
  return 1735689600;  // 2025-01-01
}

Json with_file(const Json& release, const std::string& url, const FileFacts& facts) {
  Json out = Json::object();
  bool placed = false;
  auto place = [&] {
    out["url"] = url;
    out["sha256"] = facts.sha256;
    out["size"] = facts.size;
    placed = true;
  };
  for (const auto& [key, value] : release.items()) {
    // Old values are skipped, so only those from `facts` are published.
    if (key == "url" || key == "sha256" || key == "size") continue;
    out[key] = value;
    if (key == "platform") place();
  }
  // A release without `platform` gets the three members at its end.
  if (!placed) place();
  return out;
}

std::expected<Catalogue, std::string> build_catalogue(const Json& data, const std::string& base_url,
                                                      const std::filesystem::path& files_dir) {
  Catalogue catalogue;
  Json products = Json::array();
  std::set<std::string> built;
  if (data.contains("products") && data.at("products").is_array()) {
    for (const auto& product : data.at("products")) {
      if (!product.is_object()) {
        products.push_back(product);
        continue;
      }
      const std::string id = core::text_member(product, "id");
      // Starting from a copy keeps the product's other members; only `releases` is replaced below.
      Json entry = product;
      if (product.contains("releases") && product.at("releases").is_array()) {
        Json releases = Json::array();
        for (const auto& release : product.at("releases")) {
          if (!release.is_object() || release.contains("url")) {
            releases.push_back(release);
            continue;
          }
          const std::string version = core::text_member(release, "version");
          const std::string platform = core::text_member(release, "platform");
          const std::string name = file_name_part(id + "-" + version + "-" + platform) + ".zip";
          const auto path = files_dir / name;
          // Releases that give the same file name share one archive, written for the first of
          // them; later ones only read its facts.
          if (built.insert(name).second) {
            if (auto written = test::write_zip(path, plugin_archive_entries(id, version, platform),
                                               archive_time(release));
                !written) {
              return std::unexpected(written.error());
            }
          }
          auto facts = file_facts(path);
          if (!facts) return std::unexpected(facts.error());
          releases.push_back(with_file(release, base_url + "/files/" + name, *facts));
        }
        entry["releases"] = std::move(releases);
      }
      products.push_back(std::move(entry));
    }
  }
  // Without a products array the answer still holds an empty one.
  catalogue.products = Json{{"products", std::move(products)}};
  catalogue.app = data.contains("app") ? data.at("app") : Json::object();
  return catalogue;
}

}  // namespace vpm::maker
