/*
 * Binds each command name to the function that does its work, and clears stale work folders when
 * the application starts. A caller reaches a body only through its name and a JSON object of
 * arguments, as the command line does with "kept_products" or "cancel_install".
 */
#include "commands/bodies/bodies.hpp"
#include "commands/table.hpp"
#include "manager/transfer/work_folder.hpp"

namespace vpm::commands {

// The names are a contract with callers, who pass them as plain text, so a renamed command fails
// only when it is called. The argument names follow the order of the body's parameters, as "email"
// and "code" do for sign_in.
std::vector<CommandSpec> app_commands() {
  using namespace bodies;
  return {
      command("state", {}, &state),
      command("products", {}, &products),
      command("send_code", {"email"}, &send_code),
      command("sign_in", {"email", "code"}, &sign_in),
      command("sign_out", {}, &sign_out),
      command("install", {"product", "release"}, &install),
      command("cancel_install", {"product"}, &cancel_install),
      command("uninstall", {"product"}, &uninstall),
      command("prefs_files", {"product", "name"}, &prefs_files),
      command("delete_prefs", {"product", "name"}, &delete_prefs),
      command("reveal", {"product", "format"}, &reveal),
      command("bundle_places", {"product"}, &bundle_places),
      command("kept_downloads", {}, &kept_downloads),
      command("app_update", {}, &app_update),
      command("can_self_update", {}, &can_self_update),
      command("self_update", {}, &self_update),
      command("cancel_app_update", {}, &cancel_app_update),
      command("download_app", {}, &download_app),
      command("open_site", {"page", "lang"}, &open_site),
      // For the command line: work that needs no server never waits for it.
      command("kept_products", {}, &kept_products),
      command("plugin_folders", {}, &plugin_folders),
      command("session_export", {"file"}, &session_export),
      command("session_import", {"file"}, &session_import),
      command("download_release", {"product", "release", "folder"}, &download_release),
  };
}

void application_starting() {
  transfer::remove_stale_work_folders();
}

}  // namespace vpm::commands
