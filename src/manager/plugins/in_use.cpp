/*
 * Asks the platform which processes use each installed bundle folder of the product and joins the
 * answers into one text.
 */
#include "manager/plugins/in_use.hpp"

#include <sys/stat.h>

#include <set>

#include "manager/plugins/formats.hpp"

namespace vpm::plugins {

std::optional<std::string> bundles_in_use(platform::Platform& platform, const std::string& product) {
  std::set<pid_t> seen;
  std::string text;
  for (const auto& format : plugin_formats()) {
    const auto bundle = format.folder / (product + "." + format.extension);
    struct stat st {};
    // A link is passed over: lstat looks at the link itself, not its target.
    if (lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const auto& user : platform.processes_using(bundle)) {
      // A process using both the VST3 and the AU is named once.
      if (!seen.insert(user.pid).second) continue;
      text += (text.empty() ? "in use by " : ", ") + user.program + " (pid " + std::to_string(user.pid) + ")";
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vpm::plugins
