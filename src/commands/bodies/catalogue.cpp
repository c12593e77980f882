#include "commands/bodies/bodies.hpp"
#include "core/text.hpp"
#include "manager/account/session.hpp"
#include "manager/catalogue/listing.hpp"
#include "manager/catalogue/offline.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/plugins/run_lock.hpp"
#include "manager/transfer/kept_download.hpp"
#include "model/product.hpp"
#include "model/products_answer.hpp"

namespace vpm::commands::bodies {
namespace {

// The products another run is working on now.
std::vector<model::BusyElsewhere> busy_elsewhere(const std::vector<model::Product>& products) {
  std::vector<model::BusyElsewhere> busy;
  for (const auto& product : products) {
    if (!plugins::is_file_name(product.id)) continue;
    if (const auto holder = plugins::product_busy_elsewhere(product.id))
      busy.push_back({product.id, *holder});
  }
  return busy;
}

}  // namespace

// Asks the server every time and reads the bundles every time: the page compares
// the answers of two calls to decide whether to draw its list again. When the server
// cannot be reached, the list it sent last stands in, marked "offline".
Outcome products(Context&) {
  auto session = account::require_session();
  if (!session) return fail(session.error());
  auto fetched = catalogue::fetch_catalogue(*session);
  if (!fetched) return fail(fetched.error());
  model::ProductsAnswer answer;
  answer.email = session->email;
  answer.products = catalogue::list_installed_products(fetched->answer);
  answer.offline = std::move(fetched->offline);
  answer.busy = busy_elsewhere(answer.products);
  return model::write_products_answer(answer);
}

// The list kept at the last fetch, merged with what is installed now, without asking
// the server: for work that needs only the products' names (the command line's
// uninstall and presets). Null when nothing is kept for this account and server.
Outcome kept_products(Context&) {
  auto session = account::require_session();
  if (!session) return fail(session.error());
  auto kept = catalogue::kept_catalogue(session->email);
  if (!kept) return Json(nullptr);
  model::ProductsAnswer answer;
  answer.email = session->email;
  answer.products = catalogue::list_installed_products(kept->answer);
  answer.offline = model::Offline{std::move(kept->saved), "the server was not asked"};
  return model::write_products_answer(answer);
}

// The plug-in folders of this computer's profile: {vst3, au}, au only where the
// profile has Audio Units.
Outcome plugin_folders(Context&) {
  Json folders = Json::object();
  for (const auto& format : plugins::plugin_formats())
    folders[format.audio_unit ? "au" : "vst3"] = core::path_text(format.folder);
  return folders;
}

// The bytes of unfinished downloads kept for resuming: {sha256: bytes}, by the
// release's digest in lower case.
Outcome kept_downloads(Context&) {
  Json kept = Json::object();
  for (const auto& [sha256, size] : transfer::kept_sizes()) kept[sha256] = size;
  return kept;
}

}  // namespace vpm::commands::bodies
