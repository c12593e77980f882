#include "manager/commands.hpp"

namespace vpm::manager {

Outcome state(Context&) { return not_available(); }
Outcome send_code(Context&, const std::string&) { return not_available(); }
Outcome sign_in(Context&, const std::string&, const std::string&) { return not_available(); }
Outcome sign_out(Context&) { return not_available(); }

}  // namespace vpm::manager
