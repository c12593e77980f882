#pragma once
// The server's command line.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vpm::maker {

struct Options {
  int port = 0;                               // 0: the system picks a free port
  std::filesystem::path catalogue;            // the catalogue data file
  std::optional<std::filesystem::path> data;  // none: a temporary folder removed on exit
  bool test_controls = false;
  bool tls = false;
  bool tls_auto = false;  // a self-signed certificate made at start
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  std::optional<std::filesystem::path> app_key;     // Ed25519 private key (PEM)
  std::optional<std::filesystem::path> app_bundle;  // folder holding a newer manager bundle
  bool help = false;
};

std::expected<Options, std::string> parse_options(int argc, char** argv);

std::string usage_text();

}  // namespace vpm::maker
