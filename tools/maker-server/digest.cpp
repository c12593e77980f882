#include "digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace vpm::maker {

std::expected<FileFacts, std::string> file_facts(const std::filesystem::path& file) {
  const core::Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot read " + core::path_text(file) + ": " + core::last_os_error_text());
  core::Sha256 digest;
  FileFacts facts;
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0)
      return std::unexpected("cannot read " + core::path_text(file) + ": " + core::last_os_error_text());
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    facts.size += static_cast<std::uint64_t>(n);
  }
  facts.sha256 = digest.hex();
  return facts;
}

}  // namespace vpm::maker
