#pragma once
// The bodies of the application's commands, one file per subsystem. Each runs on the
// call's worker thread, reads its arguments as declared in app_commands.cpp, asks the
// manager for the work and answers with its JSON result or its error text. Only here
// are the page's answers and events built.

#include <string>

#include "commands/context.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"

namespace vpm::commands::bodies {

// account.cpp
Outcome state(Context& context);
Outcome send_code(Context& context, const std::string& email);
Outcome sign_in(Context& context, const std::string& email, const std::string& code);
Outcome sign_out(Context& context);
Outcome session_export(Context& context, const std::string& file);
Outcome session_import(Context& context, const std::string& file);

// catalogue.cpp
Outcome products(Context& context);
Outcome kept_products(Context& context);
Outcome plugin_folders(Context& context);
Outcome kept_downloads(Context& context);

// plugins.cpp
Outcome install(Context& context, const std::string& product, const Json& release);
Outcome cancel_install(Context& context, const std::string& product);
Outcome uninstall(Context& context, const std::string& product);
Outcome prefs_files(Context& context, const std::string& product, const std::string& name);
Outcome delete_prefs(Context& context, const std::string& product, const std::string& name);
Outcome reveal(Context& context, const std::string& product, const std::string& format);
Outcome bundle_places(Context& context, const std::string& product);
Outcome download_release(Context& context, const std::string& product, const Json& release,
                         const std::string& folder);

// selfupdate.cpp
Outcome app_update(Context& context);
Outcome can_self_update(Context& context);
Outcome self_update(Context& context);
Outcome cancel_app_update(Context& context);
Outcome download_app(Context& context);

// site.cpp
Outcome open_site(Context& context, const std::string& page, const std::string& lang);

}  // namespace vpm::commands::bodies
