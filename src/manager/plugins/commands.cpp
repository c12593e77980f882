#include "manager/commands.hpp"

namespace vpm::manager {

Outcome install(Context&, const std::string&, const catalogue::Release&) { return not_available(); }
Outcome uninstall(Context&, const std::string&) { return not_available(); }
Outcome prefs_files(Context&, const std::string&, const std::string&) { return not_available(); }
Outcome delete_prefs(Context&, const std::string&, const std::string&) { return not_available(); }

}  // namespace vpm::manager
