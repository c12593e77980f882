/*
 * Describes zip entries as JSON, has the maker's server build the archive, and returns a release
 * record with the URL, hash and size from its answer. The archives are numbered through count_,
 * and the download total is found by rebuilding those same names.
 */
#include "support/release_server.hpp"

namespace vpm::plugins_test {

Json ReleaseServer::release(const std::vector<ZipEntry>& entries, const std::string& version) {
  Json items = Json::array();
  for (const auto& entry : entries) {
    Json item = {{"path", entry.path}};
    if (entry.kind == ZipEntry::Kind::folder) {
      item["dir"] = true;
    } else if (entry.kind == ZipEntry::Kind::symlink) {
      item["symlink"] = entry.target;
    } else {
      item["data"] = entry.data;
    }
    // Mode 0 means none was given and is left out; 0755 goes out as the number 493.
    if (entry.mode != 0) item["mode"] = entry.mode;
    items.push_back(item);
  }
  // Counting up first makes the first archive release-1.zip, which is why downloads() runs from 1
  // through count_.
  const auto name = "release-" + std::to_string(++count_) + ".zip";
  const auto built = server_.control("POST", "/test/archive", {{"name", name}, {"entries", items}});
  return {{"version", version},        {"platform", "macos"},   {"url", built["url"]},
          {"sha256", built["sha256"]}, {"size", built["size"]}, {"notes", ""},
          {"created", 1'700'000'000},  {"signature", ""}};
}

int ReleaseServer::downloads() const {
  int total = 0;
  for (int i = 1; i <= count_; ++i)
    total += server_.request_count("/files/release-" + std::to_string(i) + ".zip");
  return total;
}

}  // namespace vpm::plugins_test
