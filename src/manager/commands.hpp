#pragma once
// The bodies of the fourteen commands, one group per subsystem. Each runs on the
// call's worker thread and answers with its JSON result or its error text.

#include <string>

#include "commands/context.hpp"
#include "commands/table.hpp"
#include "manager/catalogue/release.hpp"

namespace vpm::manager {

using commands::Context;
using commands::Outcome;

// account/commands.cpp
Outcome state(Context& context);
Outcome send_code(Context& context, const std::string& email);
Outcome sign_in(Context& context, const std::string& email, const std::string& code);
Outcome sign_out(Context& context);

// catalogue/commands.cpp
Outcome products(Context& context);

// plugins/commands.cpp
Outcome install(Context& context, const std::string& product, const catalogue::Release& release);
Outcome uninstall(Context& context, const std::string& product);
Outcome prefs_files(Context& context, const std::string& product, const std::string& name);
Outcome delete_prefs(Context& context, const std::string& product, const std::string& name);

// selfupdate/commands.cpp
Outcome app_update(Context& context);
Outcome can_self_update(Context& context);
Outcome self_update(Context& context);
Outcome download_app(Context& context);

// site/commands.cpp
Outcome open_site(Context& context, const std::string& page, const std::string& lang);

// The answer of a command whose work is not built yet.
inline Outcome not_available() { return std::unexpected(std::string("not available yet")); }

}  // namespace vpm::manager
