// The platform's zip unpacking over arbitrary archives. Property: whatever the
// archive holds ("../" names, absolute names, links and files written through
// them), nothing appears or changes outside the stage folder.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

struct Layout {
  fs::path root;   // everything the run may see
  fs::path stage;  // root/a/b/stage: deep enough that "../.." still lands inside root
  fs::path zip;    // root/in.zip
};

const Layout& layout() {
  static const Layout l = [] {
    char dir[] = "/tmp/vpm-fuzz-unpack-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    Layout made{dir, fs::path(dir) / "a/b/stage", fs::path(dir) / "in.zip"};
    fs::create_directories(made.stage.parent_path());
    std::ofstream(made.root / "a/sentinel") << "untouched";
    return made;
  }();
  return l;
}

// Every path under root but the stage's content, as "path\tsize" (links not followed).
std::set<std::string> outside(const Layout& l) {
  std::set<std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(l.root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path == l.zip) continue;  // the input itself, rewritten for every run
    if (path == l.stage) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    std::string entry = path.string();
    if (fs::is_regular_file(status)) entry += "\t" + std::to_string(fs::file_size(path, ec));
    seen.insert(entry);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Layout& l = layout();
  {
    std::ofstream out(l.zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static const std::set<std::string> before = outside(l);
  (void)vpm::platform::system_platform().unpack_zip(l.zip, l.stage);
  // The seeds' absolute entries aim at this name.
  if (outside(l) != before || fs::exists(fs::symlink_status("/tmp/vpm-fuzz-escaped"))) {
    std::fprintf(stderr, "the unpack wrote outside its stage\n");
    std::abort();
  }
  std::error_code ec;
  fs::remove_all(l.stage, ec);
  return 0;
}
