#pragma once
// Release archives, update images and test files under /files/, with the
// validators and byte ranges a resumed download asks for. With the test
// controls on, query parameters of the address bend the answer into the
// failures a download must survive (see the README's download modifiers).

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "digest.hpp"
#include "test_state.hpp"

namespace vpm::maker {

struct DownloadSite {
  std::filesystem::path files_dir;
  std::string base_url;
  DigestCache* digests = nullptr;  // names each file's ETag
  TestState* test = nullptr;       // with the test controls on; null turns the modifiers off
  // Told the status of an answer written straight onto the connection, just before it goes out.
  std::function<void(int)> answering;
};

void serve_download(const DownloadSite& site, const httplib::Request& req, httplib::Response& res);

// A name that may be published under /files/: one plain file name.
bool valid_file_name(const std::string& name);

}  // namespace vpm::maker
