#include "manager/account/account.hpp"

#include "commands/bodies/bodies.hpp"
#include "core/profile.hpp"
#include "core/version.hpp"
#include "manager/account/session.hpp"
#include "manager/api/api_client.hpp"
#include "manager/catalogue/offline.hpp"
#include "manager/plugins/formats.hpp"
#include "manager/selfupdate/own_bundle.hpp"
#include "manager/selfupdate/update_note.hpp"
#include "model/state.hpp"

namespace vpm::commands::bodies {
Outcome state(Context& context) {
  // One reading of the file gives both members, so they always agree.
  const auto session = account::load_session();
  model::StateAnswer answer;
  answer.signed_in = session.has_value();
  if (session) answer.email = session->email;
  answer.computer = account::computer_name(context.platform);
  answer.server = api::server_address();
  answer.version = std::string(core::app_version());
  // The page picks the download texts by the platform, and shows only the formats
  // listed (the profile's) and, for a packaged copy, why it does not update itself.
  answer.platform = core::platform_text(core::active_profile());
  for (const auto& format : plugins::plugin_formats())
    answer.formats.emplace_back(format.audio_unit ? "au" : "vst3");
  answer.packaged = selfupdate::installed_by_package_manager();
  answer.updated_to = selfupdate::take_update_note();
  return model::write_state(answer);
}

Outcome send_code(Context&, const std::string& email) {
  if (auto sent = account::send_code(email); !sent) return fail(sent.error());
  return Json(nullptr);
}

Outcome sign_in(Context&, const std::string& email, const std::string& code) {
  auto address = account::sign_in(email, code);
  if (!address) return fail(address.error());
  return Json(*address);
}

Outcome sign_out(Context&) {
  account::sign_out();
  // The list kept for a start without network is the account's own.
  catalogue::forget_kept_catalogue();
  return Json(nullptr);
}

Outcome session_export(Context&, const std::string& file) {
  if (auto written = account::export_session(file); !written) return fail(written.error());
  return Json(nullptr);
}

Outcome session_import(Context&, const std::string& file) {
  auto address = account::import_session(file);
  if (!address) return fail(address.error());
  // The kept list was another account's, perhaps.
  catalogue::forget_kept_catalogue();
  return Json(*address);
}

}  // namespace vpm::commands::bodies
