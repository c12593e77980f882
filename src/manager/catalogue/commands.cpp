/*
 * Answers the products command with the fixed not-available error, whatever the context.
 */
#include "manager/commands.hpp"

namespace vpm::manager {

Outcome products(Context&) { return not_available(); }

}  // namespace vpm::manager
