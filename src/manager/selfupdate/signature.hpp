#pragma once
// The maker's Ed25519 signature over a manager release.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "model/release.hpp"

namespace vpm::selfupdate {

// The maker's public key for the manager's releases (RFC 8032 encoding, hexadecimal).
// The matching private key never enters the repository.
inline constexpr const char* kMakerUpdateKey =
    "5839622410ca1e3a08f582c533bccfb3571d5b275fe38a160d2fd2079c70337f";

using PublicKey = std::array<unsigned char, 32>;

// RFC 8032 Ed25519 verification. False for a key that is not a curve point, a signature
// of another length than 64 bytes, or a signature that does not match.
bool ed25519_verify(const PublicKey& key, std::string_view message, std::span<const unsigned char> signature);

// ZQM_UPDATE_KEY when it holds exactly 64 hexadecimal digits (surrounding white space
// aside), else the maker's key.
PublicKey update_key();

// "vessik-app-1:<version>:<platform>:<sha256 in lower case>".
std::string signed_message(const model::Release& release);

// The release's signature (surrounding white space aside) is 128 hexadecimal digits and
// verifies over the signed message with update_key().
bool release_signed(const model::Release& release);

}  // namespace vpm::selfupdate
