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

bool wanted(const model::Product& product, const ListArgs& args, const std::string& search) {
  const auto status = model::status_of(product);
  if (args.installed && !model::installed_version(product)) return false;
  if (args.updates && status != model::Status::update_available) return false;
  if (args.not_installed && status != model::Status::not_installed && status != model::Status::coming_soon)
    return false;
  if (args.free && !product.free) return false;
  if (search.empty()) return true;
  const auto hay =
      core::ascii_lower(product.name + " " + product.id + " " + product.description + " " + product.category);
  return hay.find(search) != std::string::npos;
}

int list(Runner& runner, const ListArgs& args) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  const auto search = core::ascii_lower(args.search);
  auto folders = runner.call("plugin_folders");
  // The AU column only where the profile has Audio Units.
  const bool with_au = folders && folders->contains("au");
  std::vector<std::vector<std::string>> rows{{"Name", "Id", "VST3", "AU", "Newest", "Status"}};
  const auto shown = [](const std::optional<std::string>& v) {
    return v && !v->empty() ? *v : std::string("-");
  };
  Json records = Json::array();
  for (const auto& product : catalogue->products) {
    if (!wanted(product, args, search)) continue;
    const auto newest = product.latest ? std::optional(product.latest->version) : std::nullopt;
    const auto status = std::string(model::status_text(model::status_of(product)));
    rows.push_back({product.name, product.id, shown(product.installed.vst3), shown(product.installed.au),
                    shown(newest), status});
    Json installed = Json::object();
    installed["vst3"] = product.installed.vst3 ? Json(*product.installed.vst3) : Json(nullptr);
    installed["au"] = product.installed.au ? Json(*product.installed.au) : Json(nullptr);
    Json record = Json::object();
    record["id"] = product.id;
    record["name"] = product.name;
    record["installed"] = std::move(installed);
    record["newest"] = newest ? Json(*newest) : Json(nullptr);
    record["status"] = status;
    records.push_back(std::move(record));
  }
  if (!with_au) {
    for (auto& row : rows) row.erase(row.begin() + 3);
  }
  runner.report().table(rows);
  const auto count = records.size();
  runner.report().finish(counted(count, "product", "products"), Json{{"products", std::move(records)}},
                         kDone);
  return kDone;
}

}  // namespace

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
