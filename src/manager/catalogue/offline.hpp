#pragma once
// The catalogue from the server, and the last one it sent kept in the program's cache,
// so that a start without network still shows the account's list.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "manager/account/session.hpp"
#include "model/products_answer.hpp"

namespace vpm::catalogue {

// The server's answer to GET /v1/products, as it came; `offline` is set when the
// server could not be reached and the answer is the one kept from an earlier call.
struct Catalogue {
  Json answer;
  std::optional<model::Offline> offline;  // why the list is the kept one
};

// Asks the server on the session's behalf. A good answer is kept (a failure to keep it
// changes nothing for the caller). When the server cannot be reached (a failure of kind unreachable)
// the answer kept for the same address and server stands in; every other failure, and
// that one with nothing kept, is the failure.
Result<Catalogue> fetch_catalogue(const account::Session& session);

// cache_folder()/catalogue.json
std::filesystem::path kept_catalogue_path();

// An answer as kept: the server's JSON value and when it was saved.
struct KeptCatalogue {
  Json answer;
  std::string saved;
};

// Replaces the kept answer with this one, for the address and api::server_address(),
// saved now. The file takes its place in one step and is readable by its owner only.
// The error is the operating-system failure text.
Result<void> keep_catalogue(const std::string& email, const Json& answer);

// The kept answer when the file reads strictly and belongs to this address and the
// current server; nothing for a missing, damaged or foreign file.
std::optional<KeptCatalogue> kept_catalogue(const std::string& email);

// Removes the kept answer; every failure is ignored.
void forget_kept_catalogue();

}  // namespace vpm::catalogue
