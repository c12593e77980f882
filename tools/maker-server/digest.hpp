#pragma once
// SHA-256 digests of what the server publishes, and the facts a release names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vpm::maker {

std::string to_hex(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex();  // finishes the digest: 64 lower-case hexadecimal digits

 private:
  evp_md_ctx_st* ctx_;
};

// What a published file is: its digest and length.
struct FileFacts {
  std::string sha256;
  std::uint64_t size = 0;
};

std::expected<FileFacts, std::string> file_facts(const std::filesystem::path& file);

}  // namespace vpm::maker
