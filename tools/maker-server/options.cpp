/*
 * Turns argv into Options in one pass from left to right and stops at the first error. The loop
 * and the helper that fetches an option's value share one index. --help only sets a flag, so a bad
 * option after it is still reported.
 */
#include "options.hpp"

#include <charconv>
#include <string_view>
#include <vector>

namespace vpm::maker {

std::string usage_text() {
  return "usage: vessik-maker-server [--port N] [--catalogue FILE] [--data DIR] [--test-controls]\n"
         "                           [--tls CERT KEY | --tls auto] [--app-key FILE] [--app-bundle DIR]\n";
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  options.catalogue = VPM_DEFAULT_CATALOGUE;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::size_t i = 0;
  // Steps the index onto the value, and the loop's own increment then moves past it: with "--port
  // 8080 --tls", i goes from 0 to 1 here and to 2 in the loop. The next argument is taken whatever
  // it looks like, so "--data --tls" names a folder "--tls".
  auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
    if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a value");
    return std::string(args[++i]);
  };
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--port") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      int port = -1;
      const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
      // from_chars stops at the first character it cannot use: "80x" parses as 80, and only the
      // end check rejects it. An empty text fails through ec, and "-1" parses but falls to the
      // range check.
      if (ec != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535) {
        return std::unexpected("--port needs a number from 0 to 65535");
      }
      options.port = port;
    } else if (arg == "--catalogue") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      options.catalogue = *text;
    } else if (arg == "--data") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      options.data = *text;
    } else if (arg == "--test-controls") {
      options.test_controls = true;
    } else if (arg == "--tls") {
      auto first = value(arg);
      if (!first) return std::unexpected("--tls needs CERT KEY or auto");
      options.tls = true;
      // "auto" stands alone, any other first value needs a second. A certificate file really
      // called "auto" has to be given as "./auto".
      if (*first == "auto") {
        options.tls_auto = true;
      } else {
        auto second = value(arg);
        if (!second) return std::unexpected("--tls needs CERT KEY or auto");
        options.tls_cert = *first;
        options.tls_key = *second;
      }
    } else if (arg == "--app-key") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      options.app_key = *text;
    } else if (arg == "--app-bundle") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      options.app_bundle = *text;
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  return options;
}

}  // namespace vpm::maker
