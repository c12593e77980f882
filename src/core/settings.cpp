/*
 * Hands the settings files to the program as environment variables, which the other code then
 * reads as usual. apply_settings() gathers the machine's file and then the user's into one map,
 * and only afterwards sets variables, so a bad file leaves the environment untouched. A variable
 * already set wins over both files. Call it before anything reads these variables and before other
 * threads start, since setenv() may not run beside readers of the environment.
 */
#include "core/settings.hpp"

#include <toml++/toml.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"

namespace vpm::core {
namespace {

namespace fs = std::filesystem;

// A settings file is a few lines; a larger one is a mistake.
constexpr std::size_t kMaxSettingsFile = 64 * 1024;

// How value_of() checks a value: a folder is a text that must also end up absolute, while count
// and downloads are whole numbers with different ranges.
enum class Kind { text, folder, count, downloads };

struct Key {
  std::string_view name;
  Kind kind;
  // These are both looked at and written; also_taken is only looked at.
  std::vector<const char*> variables;   // set when none of them is set
  std::vector<const char*> also_taken;  // further variables that count as set
};

// The proxy key lists ALL_PROXY as taken because proxy_for() prefers http_proxy and https_proxy:
// writing those would override the user's ALL_PROXY.
const Key kKeys[] = {
    {"server", Kind::text, {"ZQM_SERVER"}, {}},
    {"vst3_folder", Kind::folder, {"ZQM_VST3_DIR"}, {}},
    {"au_folder", Kind::folder, {"ZQM_AU_DIR"}, {}},
    {"proxy",
     Kind::text,
     {"http_proxy", "https_proxy"},
     {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}},
    {"retry_pause_ms", Kind::count, {"ZQM_RETRY_PAUSE_MS"}, {}},
    {"mirror", Kind::text, {"ZQM_MIRROR"}, {}},
    {"download_folder", Kind::folder, {"ZQM_DOWNLOAD_FOLDER"}, {}},
    {"parallel_downloads", Kind::downloads, {"ZQM_PARALLEL_DOWNLOADS"}, {}},
    {"system_vst3_folder", Kind::folder, {"ZQM_SYSTEM_VST3_DIR"}, {}},
};

std::unexpected<Error> bad(const fs::path& file, std::size_t line, const std::string& what) {
  return fail(FailureKind::bad_input,
              "settings: " + path_text(file) + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what);
}

// The value of one key as its variable takes it.
Result<std::string> value_of(const fs::path& file, const Key& key, const toml::node& node) {
  const auto line = static_cast<std::size_t>(node.source().begin.line);
  const std::string name(key.name);
  switch (key.kind) {
    case Kind::count: {
      const auto number = node.value<std::int64_t>();
      // value() also converts a float without a fraction, such as 5.0, so is_integer() is what
      // keeps those out.
      if (!node.is_integer() || !number || *number < 0 || *number > 3'600'000)
        return bad(file, line, "\"" + name + "\" must be a whole number of milliseconds up to an hour");
      return std::to_string(*number);
    }
    case Kind::downloads: {
      const auto number = node.value<std::int64_t>();
      if (!node.is_integer() || !number || *number < 1 || *number > 8)
        return bad(file, line, "\"" + name + "\" must be a whole number from 1 to 8");
      return std::to_string(*number);
    }
    case Kind::text:
    case Kind::folder: {
      if (!node.is_string()) return bad(file, line, "\"" + name + "\" must be a text in quotes");
      std::string text = **node.as_string();
      if (text.empty()) return bad(file, line, "\"" + name + "\" is empty");
      if (key.kind == Kind::folder) {
        if (text == "~") text = home_dir().string();
        // Only the user's own home is expanded: "~/Plug" becomes Plug under home_dir(), while
        // "~other/Plug" stays as written and fails the absolute check below.
        if (text.starts_with("~/")) text = (home_dir() / text.substr(2)).string();
        if (!fs::path(text).is_absolute())
          return bad(file, line, "\"" + name + "\" must be an absolute folder or one under ~/");
      }
      return text;
    }
  }
  return bad(file, line, "\"" + name + "\": unknown kind");
}

// Adds the file's settings to `values` (a later file's replace an earlier one's).
Result<void> read_file(const fs::path& file, std::map<std::string_view, std::string>& values) {
  auto bytes = read_regular_file(file, kMaxSettingsFile);
  if (!bytes) {
    // Both files are optional, so a missing one adds nothing; one that exists but cannot be read
    // is an error.
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return bad(file, 0, os_error_text(bytes.error()));
  }
  toml::table table;
  try {
    // The parser throws on bad syntax; it is caught here so that callers see only a Result.
    table = toml::parse(*bytes, path_text(file));
  } catch (const toml::parse_error& error) {
    return bad(file, static_cast<std::size_t>(error.source().begin.line), std::string(error.description()));
  }
  for (const auto& [name, node] : table) {
    const Key* known = nullptr;
    for (const auto& key : kKeys) {
      if (key.name == name.str()) known = &key;
    }
    const auto line = static_cast<std::size_t>(name.source().begin.line);
    // One unknown key fails the whole file, so a misspelt setting is reported instead of being
    // ignored.
    if (known == nullptr) return bad(file, line, "unknown key \"" + std::string(name.str()) + "\"");
    auto value = value_of(file, *known, node);
    if (!value) return fail(value.error());
    // The map key must be the view from kKeys, which lasts as long as the program: name.str()
    // points into the table, which is gone when this function returns.
    values[known->name] = std::move(*value);
  }
  return {};
}

}  // namespace

std::vector<fs::path> settings_files() {
  const fs::path machine =
      env_nonempty_text("ZQM_SYSTEM_SETTINGS").value_or("/etc/vessik-plugins-manager/settings.toml");
  // The order is the precedence: the user's file is read last, so its values replace the
  // machine's.
  return {machine, xdg_dir("XDG_CONFIG_HOME", ".config") / "vessik-plugins-manager/settings.toml"};
}

Result<void> apply_settings() {
  std::map<std::string_view, std::string> values;
  for (const auto& file : settings_files()) {
    if (auto read = read_file(file, values); !read) return read;
  }
  for (const auto& key : kKeys) {
    const auto found = values.find(key.name);
    if (found == values.end()) continue;
    bool taken = false;
    // One set variable holds back the whole key: with only https_proxy set, the proxy setting does
    // not fill in http_proxy either.
    for (const char* variable : key.variables) taken = taken || env(variable).has_value();
    for (const char* variable : key.also_taken) taken = taken || env(variable).has_value();
    if (taken) continue;
    // Overwriting is on because a variable that exists but is empty counts as unset, and without
    // it the setting would not replace that empty value.
    for (const char* variable : key.variables) ::setenv(variable, found->second.c_str(), 1);
  }
  return {};
}

}  // namespace vpm::core
