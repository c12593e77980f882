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
  // A word whose only "@" comes first, such as "@Vise", is taken whole as an id with no version.
  if (at == std::string::npos || at == 0) return {word, std::nullopt};
  // "Vise@" gives an empty version rather than none, so the callers look it up in the history
  // instead of falling back to the newest release.
  return {word.substr(0, at), word.substr(at + 1)};
}

// Matches the exact text, so "1.2" does not find "1.2.0". The pointer reaches into the product's
// own history and lasts only as long as the catalogue holding it; null means no such version.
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
  std::vector<InstallJob> jobs;
  for (const auto& word : words) {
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
    // The job copies the release but only points at the product, so the catalogue must stay alive
    // until install_all returns.
    jobs.push_back({product, *release, ""});
  }
  // The answer is dropped because install_all counts into the same tally that was handed to the
  // failures above.
  install_all(runner, tally, jobs);
  return finish_items(runner, tally, "installed", "installed");
}

struct DownloadArgs {
  std::vector<std::string> products;
  bool all = false;
  std::string to;
};

// Collects pairs of product and release, then fetches them one after another. The pairs point into
// the catalogue, which therefore has to outlive the loop.
int download(Runner& runner, const DownloadArgs& args) {
  auto catalogue = runner.catalogue();
  if (!catalogue) return runner.failed(catalogue.error());
  Tally tally;
  std::vector<std::pair<const model::Product*, const model::Release*>> todo;
  if (args.all) {
    for (const auto& product : catalogue->products) {
      // Under --all a product with nothing published is passed over silently, while naming it is
      // told as a failure.
      if (product.latest) todo.emplace_back(&product, &*product.latest);
    }
  }
  for (const auto& word : args.products) {
    const auto [id, version] = split_at(word);
    const auto* product = catalogue->find(id);
    if (product == nullptr) {
      item_failed(runner, tally, id, id, Error("no such product: " + id));
      continue;
    }
    // A given version is sought in the history only and never falls back to the newest; null
    // covers both ways of finding nothing, and the message below tells them apart by whether a
    // version was given.
    const model::Release* release =
        version ? find_release(*product, *version) : (product->latest ? &*product->latest : nullptr);
    if (release == nullptr) {
      item_failed(
          runner, tally, id, product->name,
          Error(version ? "no such version: " + id + " " + *version : "nothing published yet: " + id));
      continue;
    }
    todo.emplace_back(product, release);
  }
  for (const auto& [product, release] : todo) {
    // Checked between downloads, so after an interrupt the remaining pairs are neither started nor
    // tallied, and the summary covers what was reached.
    if (runner.interrupted()) break;
    // Set before the download starts, since the report finds the name for a progress line by
    // product id and would show the bare id without it.
    runner.report().label(product->id, product->name);
    runner.started(product->id);
    auto stored = runner.call(
        "download_release",
        Json{{"product", product->id}, {"release", model::write_release(*release)}, {"folder", args.to}});
    // Comes before the result is tested, so that each started call is matched on failure as well
    // as on success.
    runner.ended(product->id);
    if (!stored) {
      item_failed(runner, tally, product->id, product->name, stored.error());
      continue;
    }
    Json record = Json::object();
    record["product"] = product->id;
    record["version"] = release->version;
    record["file"] = (*stored)["file"];
    // A missing or non-boolean "fetched" counts as false and reads "already there". The type is
    // tested first because get<bool> throws on other types.
    const bool fetched = (*stored)["fetched"].is_boolean() && (*stored)["fetched"].get<bool>();
    runner.report().news(
        product->name + " " + release->version + ": " + (fetched ? "downloaded" : "already there"), record);
    tally.done.push_back(product->id);
  }
  return finish_items(runner, tally, "downloaded", "downloaded");
}

struct UpdateArgs {
  std::vector<std::string> products;
  bool all = false;
};

// With --all, products that need nothing are skipped without a word; a named product always gets
// an answer, be it a failure, "up to date" or a place in the list to update.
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
      } else if (model::only_for_everyone(*product)) {
        item_failed(runner, tally, id, product->name,
                    Error(model::installed_for_everyone(product->name, "update")));
      } else if (!model::real_installed_version(*product)) {
        item_failed(runner, tally, id, product->name, Error("not installed: " + id));
      } else if (model::needs_update(*product)) {
        todo.push_back(product);
      } else {
        Json record = Json::object();
        record["product"] = id;
        // The branch for a missing installed version has already been ruled out above, so there is
        // a value to read here.
        record["version"] = *model::real_installed_version(*product);
        // An empty list keeps the record in the same shape as the one install_all writes: product,
        // version and notes.
        record["notes"] = Json::array();
        runner.report().news(product->name + ": up to date", record);
      }
    }
  }
  // Reached when nothing needs an update and nothing failed. With failures but no work, the code
  // goes on: install_all returns at once for an empty list and finish_items gives the exit code.
  if (todo.empty() && tally.failed.empty()) {
    Json result = Json::object();
    result["updated"] = Json::array();
    result["failed"] = Json::array();
    runner.report().finish("Everything is up to date", result, kDone);
    return kDone;
  }
  std::vector<InstallJob> jobs;
  // Relies on needs_update having let through only products with a newest release, as latest is
  // read without a test. The empty text makes install_all tell the command's notes.
  for (const auto* product : todo) jobs.push_back({product, *product->latest, ""});
  install_all(runner, tally, jobs);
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
    // Empty notes mean there was nothing to remove, which still counts as done rather than failed.
    runner.report().news(product->name + ": " + (notes->empty() ? "nothing to remove" : joined(*notes)),
                         record);
    tally.done.push_back(id);
  }
  return finish_items(runner, tally, "uninstalled", "uninstalled");
}

}  // namespace

// Each subcommand's arguments live in a shared_ptr captured by its handler. The options are bound
// to that same object, and it has to outlast this function because the handler runs later.
void add_plugin_commands(Family& family) {
  auto installs = std::make_shared<std::vector<std::string>>();
  family
      .add("install", "install PRODUCT[@VERSION] ...",
           "Installs the newest or the given version of each product.")
      .words("PRODUCT", *installs, "A product's id, with @VERSION for another than the newest", true,
             "PRODUCT[@VERSION]")
      .runs([installs](Runner& runner) { return install(runner, *installs); });

  auto downloads = std::make_shared<DownloadArgs>();
  family
      .add("download", "download PRODUCT[@VERSION] ... | --all --to FOLDER",
           "Downloads release files into FOLDER, named by their SHA-256 with an index, for installs with "
           "--from.")
      .words("PRODUCT", downloads->products, "A product's id, with @VERSION for another than the newest",
             false, "PRODUCT[@VERSION]")
      .flag("--all", downloads->all, "The newest release of every product")
      .one_of({"PRODUCT", "--all"}, true)
      .option("--to", downloads->to, "The folder to download into (made when missing)", "FOLDER", true)
      .runs([downloads](Runner& runner) { return download(runner, *downloads); });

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
