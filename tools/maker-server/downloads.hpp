#pragma once
// Release archives, update images and test files under /files/. With the test
// controls on, query parameters of the address bend the answer into the
// failures a download must survive (see the README's download modifiers).

#include <httplib.h>

#include <filesystem>
#include <string>

namespace vpm::maker {

struct DownloadSite {
  std::filesystem::path files_dir;
  std::string base_url;
  bool modifiers = false;  // the test controls are on
};

void serve_download(const DownloadSite& site, const httplib::Request& req, httplib::Response& res);

// A name that may be published under /files/: one plain file name.
bool valid_file_name(const std::string& name);

}  // namespace vpm::maker
