// The catalogue's subcommand: list.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/runner.hpp"
#include "core/text.hpp"
#include "model/status.hpp"

namespace vpm::cli {
namespace {

struct ListArgs {
  bool installed = false;
  bool updates = false;
  bool not_installed = false;
  bool free = false;
  std::string search;
};

// A product installed only for every user counts as installed, at that version.
bool wanted(const model::Product& listed, const ListArgs& args, const std::string& search) {
  const auto product = model::as_used(listed);
  const auto status = model::status_of(product);
  if (args.installed && !model::installed_version(product)) return false;
  if (args.updates && status != model::Status::update_available) return false;
  // A product still to come counts as not installed, so --not-installed lists it as well.
  if (args.not_installed && status != model::Status::not_installed && status != model::Status::coming_soon)
    return false;
  if (args.free && !product.free) return false;
  if (search.empty()) return true;
  // The search text must already be in lower case, which list does once for all products. The
  // fields are joined with spaces, so that the end of one and the start of the next do not form a
  // word.
  const auto hay =
      core::ascii_lower(product.name + " " + product.id + " " + product.description + " " + product.category);
  return hay.find(search) != std::string::npos;
}

// Only a missing catalogue ends the work; when the folders cannot be read, the list is still made,
// without its AU column.
int list(Runner& runner, const ListArgs& args) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  const auto search = core::ascii_lower(args.search);
  auto folders = runner.call("plugin_folders");
  // The AU column only where the profile has Audio Units.
  const bool with_au = folders && folders->contains("au");
  // Bundles for every user get a column of their own where there are any; a host takes
  // the user's bundle first.
  const bool with_system = std::ranges::any_of(catalogue->products, [](const model::Product& product) {
    return product.system.vst3.has_value() || product.system.au.has_value();
  });
  // Every row is built with all seven cells in this order, because the loop further down removes
  // columns by their index.
  std::vector<std::vector<std::string>> rows{{"Name", "Id", "VST3", "AU", "All users", "Newest", "Status"}};
  // The table shows "-" for an absent or an empty version, while the JSON records below use null
  // for an absent one and keep an empty one as it is.
  const auto shown = [](const std::optional<std::string>& v) {
    return v && !v->empty() ? *v : std::string("-");
  };
  const auto versions = [](const model::Installed& installed) {
    Json out = Json::object();
    out["vst3"] = installed.vst3 ? Json(*installed.vst3) : Json(nullptr);
    out["au"] = installed.au ? Json(*installed.au) : Json(nullptr);
    return out;
  };
  Json records = Json::array();
  for (const auto& product : catalogue->products) {
    if (!wanted(product, args, search)) continue;
    const auto newest = product.latest ? std::optional(product.latest->version) : std::nullopt;
    const bool system_used = model::only_for_everyone(product);
    const auto status = std::string(model::status_text(model::status_of(model::as_used(product))));
    rows.push_back({product.name, product.id, shown(product.installed.vst3), shown(product.installed.au),
                    shown(product.system.vst3), shown(newest),
                    system_used ? status + " (for all users)" : status});
    // The record keeps the user's and the system's versions apart whatever columns the table
    // drops, so its shape stays the same for every product.
    Json record = Json::object();
    record["id"] = product.id;
    record["name"] = product.name;
    record["installed"] = versions(product.installed);
    record["system"] = versions(product.system);
    // The copy a host loads: the user's where there is one.
    record["used"] = system_used                         ? Json("system")
                     : model::installed_version(product) ? Json("user")
                                                         : Json(nullptr);
    record["newest"] = newest ? Json(*newest) : Json(nullptr);
    record["status"] = status;
    records.push_back(std::move(record));
  }
  for (auto& row : rows) {
    // "All users" (index 4) goes before "AU" (index 3): removed the other way round, "AU" would
    // shift the later cells and index 4 would then be "Newest".
    if (!with_system) row.erase(row.begin() + 4);
    if (!with_au) row.erase(row.begin() + 3);
  }
  runner.report().table(rows);
  // Counted before the call below moves records away, since the order in which arguments are
  // evaluated is not fixed.
  const auto count = records.size();
  runner.report().finish(counted(count, "product", "products"), Json{{"products", std::move(records)}},
                         kDone);
  return kDone;
}

}  // namespace

// The four flags exclude each other but none is required, so a plain "list" shows everything, and
// --search may be joined to any of them. The shared args outlive the parser through the captured
// pointer.
void add_catalogue_commands(Family& family) {
  auto args = std::make_shared<ListArgs>();
  family
      .add("list", "list [--installed|--updates|--not-installed|--free] [--search TEXT]",
           "Lists the catalogue: name, id, installed versions, newest version, status.")
      .flag("--installed", args->installed, "Only what is installed")
      .flag("--updates", args->updates, "Only what has an update")
      .flag("--not-installed", args->not_installed, "Only what is not installed")
      .flag("--free", args->free, "Only the free plug-ins")
      .one_of({"--installed", "--updates", "--not-installed", "--free"}, false)
      .option("--search", args->search, "Only products whose name, id, description or category holds TEXT",
              "TEXT")
      .runs([args](Runner& runner) { return list(runner, *args); });
}

}  // namespace vpm::cli
