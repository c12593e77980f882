#include "manager/catalogue/offline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "manager/account/account.hpp"
#include "manager/api/api_client.hpp"
#include "manager/transfer/cache_folder.hpp"

namespace vpm::catalogue {
namespace {

namespace fs = std::filesystem;

// The kept file holds one answer of the API, which is never larger than this; a
// larger record is neither written nor read.
constexpr std::size_t kMaxKeptFile = std::size_t{64} << 20;

std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A key given twice reads as the parser's marker, which is no string.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "YYYY-MM-DDTHH:MM:SSZ", the one form this program writes.
bool utc_time_text(std::string_view text) {
  constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

fs::path kept_catalogue_path() {
  return transfer::cache_folder() / "catalogue.json";
}

Result<void> keep_catalogue(const std::string& email, const Json& answer) {
  Json record = Json::object();
  record["server"] = api::server_address();
  record["email"] = email;
  record["saved"] = core::utc_now_text();
  // The answer's own text goes in as the record's last member, as dumping the whole
  // record would write it, without a copy of a long answer's every value first.
  std::string text = core::dump_compact(record);
  text.pop_back();
  text += ",\"answer\":";
  text += core::dump_compact(answer);
  text += '}';
  const auto path = kept_catalogue_path();
  if (text.size() > kMaxKeptFile) {
    // It could not be read back; an older list must not stand in for this one.
    (void)::unlink(path.c_str());
    return fail(api::kAnswerTooLarge);
  }
  if (auto made = core::make_dirs(path.parent_path()); !made) return made;
  // Another account's list on the same computer is nobody else's business, and a
  // reader sees the old answer or the new one, never half of either.
  return core::write_private_file(path, text);
}

std::optional<KeptCatalogue> kept_catalogue(const std::string& email) {
  auto bytes = core::read_regular_file(kept_catalogue_path(), kMaxKeptFile);
  if (!bytes || !core::valid_utf8(*bytes)) return std::nullopt;
  auto record = core::parse_json(*bytes);
  if (!record || !record->is_object()) return std::nullopt;
  const auto server = string_member(*record, "server");
  const auto owner = string_member(*record, "email");
  auto saved = string_member(*record, "saved");
  const auto answer = record->find("answer");
  if (!server || !owner || !saved || answer == record->end() || core::is_duplicate_marker(*answer)) {
    return std::nullopt;
  }
  // Only the account and the server that gave the answer see it again.
  if (*owner != email || *server != api::server_address() || !utc_time_text(*saved)) return std::nullopt;
  return KeptCatalogue{std::move(*answer), std::move(*saved)};
}

void forget_kept_catalogue() {
  // Whatever stays behind is never shown to another account: the reader checks the owner.
  (void)::unlink(kept_catalogue_path().c_str());
}

Result<Catalogue> fetch_catalogue(const account::Session& session) {
  auto answer = account::request("GET", "/v1/products", session.token);
  if (answer) {
    // The cache may be unwritable; the answer in hand is good all the same.
    (void)keep_catalogue(session.email, *answer);
    return Catalogue{std::move(*answer), std::nullopt};
  }
  if (answer.error().kind != FailureKind::unreachable) return fail(std::move(answer.error()));
  auto kept = kept_catalogue(session.email);
  if (!kept) return fail(std::move(answer.error()));
  return Catalogue{std::move(kept->answer),
                   model::Offline{std::move(kept->saved), std::move(answer.error().text)}};
}

}  // namespace vpm::catalogue
