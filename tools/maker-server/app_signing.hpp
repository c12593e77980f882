#pragma once
// Ed25519 signatures of the manager's releases, made with the maker's private key.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace vpm::maker {

class AppSigner {
 public:
  // Reads a PEM private key; it must be an Ed25519 key.
  static std::expected<AppSigner, std::string> load(const std::filesystem::path& pem);

  // 128 lower-case hexadecimal digits.
  std::string sign_hex(std::string_view message) const;
  // The 32-byte public key in hexadecimal, the form the manager's key override takes.
  std::string public_hex() const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// "vessik-app-1:<version>:<platform>:<sha256 in lower case>", no line end.
std::string app_signed_message(const std::string& version, const std::string& platform,
                               const std::string& sha256);

}  // namespace vpm::maker
