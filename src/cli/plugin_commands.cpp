// The plug-ins' subcommands: install, update and uninstall.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/plugin_work.hpp"
#include "cli/runner.hpp"
#include "model/status.hpp"

namespace vpm::cli {
namespace {

// "Vise" or "Vise@1.2.0".
std::pair<std::string, std::optional<std::string>> split_at(const std::string& word) {
  const auto at = word.rfind('@');
  if (at == std::string::npos || at == 0) return {word, std::nullopt};
  return {word.substr(0, at), word.substr(at + 1)};
}

const model::Release* find_release(const model::Product& product, const std::string& version) {
  for (const auto& release : product.history) {
    if (release.version == version) return &release;
  }
  return nullptr;
}

int install(Runner& runner, const std::vector<std::string>& words) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  Tally tally;
  for (const auto& word : words) {
    if (runner.interrupted()) break;
    const auto [id, version] = split_at(word);
    const auto* product = catalogue->find(id);
    if (product == nullptr) {
      item_failed(runner, tally, id, id, Error("no such product: " + id));
      continue;
    }
    const model::Release* release = nullptr;
    if (version) {
      release = find_release(*product, *version);
      if (release == nullptr) {
        item_failed(runner, tally, id, product->name, Error("no such version: " + id + " " + *version));
        continue;
      }
    } else if (product->latest) {
      release = &*product->latest;
    } else {
      item_failed(runner, tally, id, product->name, Error("nothing published yet: " + id));
      continue;
    }
    install_one(runner, tally, *product, *release);
  }
  return finish_items(runner, tally, "installed", "installed");
}

struct UpdateArgs {
  std::vector<std::string> products;
  bool all = false;
};

int update(Runner& runner, const UpdateArgs& args) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  Tally tally;
  std::vector<const model::Product*> todo;
  if (args.all) {
    for (const auto& product : catalogue->products) {
      if (model::needs_update(product)) todo.push_back(&product);
    }
  } else {
    for (const auto& id : args.products) {
      const auto* product = catalogue->find(id);
      if (product == nullptr) {
        item_failed(runner, tally, id, id, Error("no such product: " + id));
      } else if (!model::real_installed_version(*product)) {
        item_failed(runner, tally, id, product->name, Error("not installed: " + id));
      } else if (model::needs_update(*product)) {
        todo.push_back(product);
      } else {
        Json record = Json::object();
        record["product"] = id;
        record["version"] = *model::real_installed_version(*product);
        record["notes"] = Json::array();
        runner.report().news(product->name + ": up to date", record);
      }
    }
  }
  if (todo.empty() && tally.failed.empty()) {
    Json result = Json::object();
    result["updated"] = Json::array();
    result["failed"] = Json::array();
    runner.report().finish("Everything is up to date", result, kDone);
    return kDone;
  }
  for (const auto* product : todo) {
    if (runner.interrupted()) break;
    install_one(runner, tally, *product, *product->latest);
  }
  return finish_items(runner, tally, "updated", "updated");
}

int uninstall(Runner& runner, const std::vector<std::string>& ids) {
  // The names come from the list kept at the last fetch: removing needs no server.
  auto catalogue = runner.catalogue_knowing(ids);
  if (!catalogue) return runner.failed(catalogue.error());
  Tally tally;
  for (const auto& id : ids) {
    const auto* product = catalogue->find(id);
    if (product == nullptr) {
      item_failed(runner, tally, id, id, Error("no such product: " + id));
      continue;
    }
    auto notes = runner.call("uninstall", Json{{"product", id}});
    if (!notes) {
      item_failed(runner, tally, id, product->name, notes.error());
      continue;
    }
    Json record = Json::object();
    record["product"] = id;
    record["notes"] = *notes;
    runner.report().news(product->name + ": " + (notes->empty() ? "nothing to remove" : joined(*notes)),
                         record);
    tally.done.push_back(id);
  }
  return finish_items(runner, tally, "uninstalled", "uninstalled");
}

}  // namespace

void add_plugin_commands(Family& family) {
  auto installs = std::make_shared<std::vector<std::string>>();
  family
      .add("install", "install PRODUCT[@VERSION] ...",
           "Installs the newest or the given version of each product.")
      .words("PRODUCT", *installs, "A product's id, with @VERSION for another than the newest", true,
             "PRODUCT[@VERSION]")
      .runs([installs](Runner& runner) { return install(runner, *installs); });

  auto updates = std::make_shared<UpdateArgs>();
  family
      .add("update", "update PRODUCT ... | --all",
           "Updates the named products, or every product with an update.")
      .words("PRODUCT", updates->products, "A product's id", false)
      .flag("--all", updates->all, "Every product with an update")
      .one_of({"PRODUCT", "--all"}, true)
      .runs([updates](Runner& runner) { return update(runner, *updates); });

  auto removals = std::make_shared<std::vector<std::string>>();
  family.add("uninstall", "uninstall PRODUCT ...", "Removes each product's plug-ins from this computer.")
      .words("PRODUCT", *removals, "A product's id", true)
      .runs([removals](Runner& runner) { return uninstall(runner, *removals); });
}

}  // namespace vpm::cli
