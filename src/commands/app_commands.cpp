#include "commands/table.hpp"
#include "manager/commands.hpp"

namespace vpm::commands {

std::vector<CommandSpec> app_commands() {
  namespace m = manager;
  const auto S = ArgType::String;
  return {
      {"state", {}, [](Context& c, const Args&) { return m::state(c); }},
      {"products", {}, [](Context& c, const Args&) { return m::products(c); }},
      {"send_code", {{"email", S}}, [](Context& c, const Args& a) { return m::send_code(c, a.str(0)); }},
      {"sign_in", {{"email", S}, {"code", S}},
       [](Context& c, const Args& a) { return m::sign_in(c, a.str(0), a.str(1)); }},
      {"sign_out", {}, [](Context& c, const Args&) { return m::sign_out(c); }},
      {"install", {{"product", S}, {"release", ArgType::Release}},
       [](Context& c, const Args& a) { return m::install(c, a.str(0), a.release(1)); }},
      {"uninstall", {{"product", S}}, [](Context& c, const Args& a) { return m::uninstall(c, a.str(0)); }},
      {"prefs_files", {{"product", S}, {"name", S}},
       [](Context& c, const Args& a) { return m::prefs_files(c, a.str(0), a.str(1)); }},
      {"delete_prefs", {{"product", S}, {"name", S}},
       [](Context& c, const Args& a) { return m::delete_prefs(c, a.str(0), a.str(1)); }},
      {"app_update", {}, [](Context& c, const Args&) { return m::app_update(c); }},
      {"can_self_update", {}, [](Context& c, const Args&) { return m::can_self_update(c); }},
      {"self_update", {}, [](Context& c, const Args&) { return m::self_update(c); }},
      {"download_app", {}, [](Context& c, const Args&) { return m::download_app(c); }},
      {"open_site", {{"page", S}, {"lang", S}},
       [](Context& c, const Args& a) { return m::open_site(c, a.str(0), a.str(1)); }},
  };
}

}  // namespace vpm::commands
