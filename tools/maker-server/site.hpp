#pragma once
// Everything one running server knows, shared by its handlers.

#include <filesystem>
#include <optional>
#include <string>

#include "app_signing.hpp"
#include "auth.hpp"
#include "core/json.hpp"
#include "digest.hpp"
#include "downloads.hpp"
#include "options.hpp"
#include "test_state.hpp"

namespace vpm::maker {

struct Site {
  Options options;
  std::string base_url;             // "http://127.0.0.1:<port>" or https
  std::filesystem::path files_dir;  // what /files/ serves
  std::optional<AppSigner> signer;  // the maker's key for the manager's releases
  Auth auth;
  Json products;  // the catalogue's answer, addresses filled in
  Json app;       // the manager's releases, addresses filled in
  TestState test;
  DigestCache digests;  // of the files under /files/, for their ETags

  DownloadSite download_site() {
    return {files_dir, base_url, &digests, options.test_controls ? &test : nullptr, {}};
  }
};

}  // namespace vpm::maker
