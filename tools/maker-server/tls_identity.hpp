#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made at start for
// `--tls auto`: clients that verify certificates refuse it, which is the point.

#include <expected>
#include <filesystem>
#include <string>

namespace vpm::maker {

std::expected<void, std::string> make_self_signed(const std::filesystem::path& cert_file,
                                                  const std::filesystem::path& key_file);

}  // namespace vpm::maker
