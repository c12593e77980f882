/*
 * Writes each release as a numbered zip, reads it back and serves those same bytes over HTTP, so
 * the url, size and digest in the record all describe one content, and the download total is later
 * summed over the same numbers.
 */
#include "plugins_release_server.hpp"

#include <openssl/evp.h>

namespace vpm::test {
namespace {

std::string sha256_hex(const std::string& data) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), hash, &size, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first, then the low four: the byte 0xaf gives "a" and then "f".
    hex += digits[hash[i] >> 4];
    hex += digits[hash[i] & 15];
  }
  return hex;
}

}  // namespace

Json ReleaseServer::release(const std::vector<ZipEntry>& entries, const std::string& version) {
  const auto path = "/files/" + std::to_string(++count_) + ".zip";
  const auto zip = dir_.path() / (std::to_string(count_) + ".zip");
  write_zip(zip, entries);
  const auto bytes = read_text(zip);
  http_.on(path,
           ScriptedHttp::answer(200, "Content-Length: " + std::to_string(bytes.size()) + "\r\n", bytes));
  return {{"version", version},          {"platform", "macos"},  {"url", http_.url(path)},
          {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}, {"notes", ""},
          {"created", 1'700'000'000},    {"signature", ""}};
}

int ReleaseServer::downloads() {
  int total = 0;
  // Numbers start at 1 because release() raises count_ before it builds the path.
  for (int i = 1; i <= count_; ++i) total += http_.hits("/files/" + std::to_string(i) + ".zip");
  return total;
}

}  // namespace vpm::test
