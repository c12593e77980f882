#include "manager/commands.hpp"

namespace vpm::manager {

Outcome app_update(Context&) { return not_available(); }
Outcome can_self_update(Context&) { return not_available(); }
Outcome self_update(Context&) { return not_available(); }
Outcome download_app(Context&) { return not_available(); }

}  // namespace vpm::manager
