/*
 * Asks the server for its release list and reduces it to at most one update. The request and the
 * choice are separate steps: find_app_update passes the parsed answer and the running version to
 * pick_app_update, which makes no request itself. An answer of the wrong shape counts as no
 * update, while a failed request is an error.
 */
#include "manager/selfupdate/app_release.hpp"

#include "core/profile.hpp"
#include "core/version.hpp"
#include "core/version_order.hpp"
#include "manager/api/api_client.hpp"

namespace vpm::selfupdate {

Result<std::optional<model::Release>> find_app_update() {
  auto answer = api::ApiClient::request("GET", "/v1/app");
  if (!answer) return fail(std::move(answer.error().text));
  return pick_app_update(*answer, std::string(core::app_version()));
}

std::optional<model::Release> pick_app_update(const Json& answer, const std::string& own_version) {
  if (!answer.is_object()) return std::nullopt;
  const auto releases = answer.find("releases");
  if (releases == answer.end() || !releases->is_array()) return std::nullopt;

  // The manager takes the releases of the profile's platform.
  const std::string own_platform = core::platform_text(core::active_profile());
  std::optional<model::Release> best;
  for (const auto& element : *releases) {
    if (!element.is_object()) continue;
    const auto platform = element.find("platform");
    if (platform == element.end() || !platform->is_string() || platform->get<std::string>() != own_platform) {
      continue;
    }
    auto release = model::read_release(element);
    // An entry that read_release rejects is skipped, so one bad entry does not hide the others.
    if (!release) continue;
    // Between equal versions the one listed first stays.
    if (!best || core::version_newer(release->version, best->version)) best = std::move(*release);
  }
  // With own version 1.2.0 and listed releases 1.1.0 and 1.3.0, best ends as 1.3.0 and is
  // returned; a best equal to the own version gives nothing.
  if (best && core::version_newer(best->version, own_version)) return best;
  return std::nullopt;
}

bool download_address_allowed(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://127.0.0.1:");
}

}  // namespace vpm::selfupdate
