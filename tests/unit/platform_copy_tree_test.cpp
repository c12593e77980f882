// The one tree walk: what its options change. The copies themselves (links followed or
// kept, modes, attributes, another volume) are tested with the platform's operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/copy_tree.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/temp_dir.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

TEST(CopyTree, FinishSeesEachObjectAfterItsContentsAndItsFailureEndsTheCopy) {
  test::TempDir temp;
  const auto from = temp.path() / "from";
  fs::create_directories(from / "sub");
  std::ofstream(from / "sub" / "file") << "data";
  // The target is relative to the link's own folder, so it also resolves inside the copy. With
  // keep_links the copy must hold a link here and not the file's data.
  fs::create_symlink("sub/file", from / "link");
  LinuxPlatform platform;

  std::vector<std::string> finished;
  TreeCopyOptions options{
      .keep_links = true, .fresh = true, .finish = [&](const fs::path& source, const fs::path&) {
        // Paths are recorded relative to the temporary folder, whose own name differs between
        // runs.
        finished.push_back(source.lexically_relative(temp.path()).string());
        return Result<>{};
      }};
  ASSERT_TRUE(copy_tree(from, temp.path() / "to", platform, options));
  EXPECT_TRUE(fs::is_symlink(temp.path() / "to" / "link"));
  // The four are from/sub/file, from/sub, from/link and from. A folder's entries are listed in no
  // fixed order, so the checks below compare only contents with their folder and leave the link's
  // place open.
  ASSERT_EQ(finished.size(), 4u);
  const auto at = [&](const std::string& name) { return std::find(finished.begin(), finished.end(), name); };
  EXPECT_LT(at("from/sub/file"), at("from/sub"));
  EXPECT_EQ(finished.back(), "from");

  // The first copy left "to" in place, and with fresh set that alone must end the second one. 17
  // is EEXIST on Linux.
  const auto again = copy_tree(from, temp.path() / "to", platform, options);
  ASSERT_FALSE(again) << "a fresh copy refuses an existing place";
  EXPECT_EQ(again.error(), "File exists (os error 17)");

  options.finish = [](const fs::path&, const fs::path&) -> Result<> { return fail("no attributes here"); };
  // A new target is used so that the existing-place refusal cannot be what stops this copy; the
  // text from finish must come back unchanged.
  const auto stopped = copy_tree(from, temp.path() / "to2", platform, options);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "no attributes here");
}

}  // namespace
}  // namespace vpm::platform
