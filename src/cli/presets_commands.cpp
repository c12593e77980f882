// The presets' subcommand: presets, which lists or deletes a product's presets and
// preference files.

#include <memory>
#include <string>

#include "cli/command_line.hpp"
#include "cli/runner.hpp"

namespace vpm::cli {
namespace {

struct PresetsArgs {
  std::string product;
  bool remove = false;
};

int presets(Runner& runner, const PresetsArgs& args) {
  // The name comes from the list kept at the last fetch: presets need no server.
  auto catalogue = runner.catalogue_knowing({args.product});
  if (!catalogue) return runner.failed(catalogue.error());
  const auto* product = catalogue->find(args.product);
  if (product == nullptr) {
    std::fprintf(stderr, "%s: no such product: %s\n", kProgram, args.product.c_str());
    return kSomeFailed;
  }
  const Json call{{"product", product->id}, {"name", product->name}};
  auto files = runner.call("prefs_files", call);
  if (!files) return runner.failed(files.error());
  Json result = Json::object();
  result["product"] = product->id;
  if (!args.remove) {
    // Only the paths, one a line, for scripts to read.
    for (const auto& path : *files)
      runner.report().answer(path.is_string() ? path.get<std::string>() : "", Json{{"path", path}});
    result["files"] = *files;
    // Nothing to list is said, to people only: standard output stays the paths.
    if (files->empty() && runner.report().style() != Style::json)
      std::fprintf(stderr, "%s: no presets or preference files\n", product->name.c_str());
    runner.report().finish("", result, kDone);
    return kDone;
  }
  auto gone = runner.call("delete_prefs", call);
  if (!gone) {
    runner.report().failure(product->name + ": " + gone.error().text,
                            Json{{"product", product->id}, {"error", gone.error().text}});
    result["trashed"] = Json::array();
    const int code = exit_code_for(gone.error(), runner.interrupted());
    runner.report().finish("", result, code);
    return code;
  }
  result["trashed"] = *gone;
  runner.report().finish(product->name + ": " +
                             (gone->empty() ? std::string("nothing to delete")
                                            : counted(gone->size(), "item", "items") + " moved to the Trash"),
                         result, kDone);
  return kDone;
}

}  // namespace

void add_presets_commands(Family& family) {
  auto args = std::make_shared<PresetsArgs>();
  family
      .add("presets", "presets PRODUCT [--delete]",
           "Lists a product's presets and preference files; --delete moves them to the Trash.")
      .word("PRODUCT", args->product, "A product's id", true)
      .flag("--delete", args->remove, "Move them to the Trash")
      .runs([args](Runner& runner) { return presets(runner, *args); });
}

}  // namespace vpm::cli
