#include "manager/commands.hpp"

namespace vpm::manager {

Outcome open_site(Context&, const std::string&, const std::string&) { return not_available(); }

}  // namespace vpm::manager
