#pragma once
// The manager's own releases (/v1/app). Each gets an update image: on this
// platform a zip whose top level holds the manager's bundle. The newest "macos"
// and the newest "linux" release can carry a real build (--app-bundle), and every release is signed
// when the maker's key is given (--app-key).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app_signing.hpp"
#include "core/json.hpp"

namespace vpm::maker {

// `app` is the data file's "app" member ({"releases": [...]}); gives the answer of /v1/app.
std::expected<Json, std::string> build_app_releases(const Json& app, const std::string& base_url,
                                                    const std::filesystem::path& files_dir,
                                                    const std::optional<std::filesystem::path>& bundle_dir,
                                                    const AppSigner* signer);

}  // namespace vpm::maker
