// The installed version of a bundle over arbitrary Info.plist and moduleinfo.json
// bytes. The first byte picks which files exist (bit 0: Info.plist, bit 1:
// moduleinfo.json); the rest is split between them at the second byte's share.
// Properties: nothing crashes; a version found is valid UTF-8 (it goes to the page as JSON).

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& bundle() {
  static const fs::path path = [] {
    char dir[] = "/tmp/vpm-fuzz-bundle-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const fs::path b = fs::path(dir) / "Fizz.vst3";
    fs::create_directories(b / "Contents/Resources");
    return b;
  }();
  return path;
}

void put(const fs::path& file, bool present, std::string_view bytes) {
  std::error_code ec;
  fs::remove(file, ec);
  if (!present) return;
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned which = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = rest.size() * data[1] / 255;
  put(bundle() / "Contents/Info.plist", (which & 1) != 0, rest.substr(0, cut));
  put(bundle() / "Contents/Resources/moduleinfo.json", (which & 2) != 0, rest.substr(cut));
  if (auto version = vpm::plugins::bundle_version(bundle())) {
    if (!vpm::core::valid_utf8(*version)) std::abort();
  }
  return 0;
}
