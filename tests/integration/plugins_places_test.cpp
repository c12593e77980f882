// Where a product's bundles are and what they take on disk, from the product id alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/plugin_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;

std::uint64_t blocks(const fs::path& entry) {
  struct stat st {};
  EXPECT_EQ(lstat(entry.c_str(), &st), 0) << entry;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// What du would count: every entry of the tree by lstat, links not followed.
std::uint64_t du(const fs::path& root) {
  std::uint64_t size = blocks(root);
  if (fs::is_symlink(root)) return size;
  for (const auto& entry : fs::recursive_directory_iterator(root)) size += blocks(entry.path());
  return size;
}

TEST(Places, TellsEachFormatsFolderAndSizeOnDisk) {
  test::TempDir dir;
  const auto vst3 = dir.path() / "plugins/VST3";
  const auto au = dir.path() / "plugins/Components";
  const auto bundle = vst3 / "Fizz.vst3";
  fs::create_directories(bundle / "Contents/Resources");
  plugins_test::write_text(bundle / "Contents/Info.plist", std::string(3000, 'p'));
  plugins_test::write_text(bundle / "Contents/Resources/big.bin", std::string(200000, 'b'));
  // A link inside counts as a link: its large target outside is not counted.
  plugins_test::write_text(dir.path() / "outside.bin", std::string(500000, 'o'));
  fs::create_symlink(dir.path() / "outside.bin", bundle / "Contents/outside.bin");
  // A developer's link counts as itself, not as the large build it points to.
  fs::create_directories(dir.path() / "build/Fizz.component");
  plugins_test::write_text(dir.path() / "build/Fizz.component/big.bin", std::string(500000, 'c'));
  fs::create_directories(au);
  fs::create_symlink(dir.path() / "build/Fizz.component", au / "Fizz.component");
  fs::create_directories(vst3 / "Buzz.vst3");
  // Bundles that a path in the id would reach.
  fs::create_directories(dir.path() / "plugins/x.vst3");
  fs::create_directories(vst3 / "a/b.vst3");
  plugins_test::InProcessCommands commands({{"ZQM_VST3_DIR", vst3.string()}, {"ZQM_AU_DIR", au.string()}});

  const auto fizz_size = du(bundle);
  ASSERT_GE(fizz_size, 203000u);
  ASSERT_LT(fizz_size, 500000u);
  const auto place = [](const fs::path& folder, std::uint64_t size) {
    return Json{{"folder", folder.string()}, {"size", size}};
  };
  struct Case {
    std::string product, refusal;  // no refusal: answered
    Json answer;
  };
  for (const Case& c : {
           Case{"Fizz", "",
                Json{{"vst3", place(vst3, fizz_size)}, {"au", place(au, blocks(au / "Fizz.component"))}}},
           Case{"Buzz", "", Json{{"vst3", place(vst3, du(vst3 / "Buzz.vst3"))}, {"au", nullptr}}},
           Case{"Nothing", "", Json{{"vst3", nullptr}, {"au", nullptr}}},
           Case{"../x", "not a product id: ../x", nullptr},
           Case{"a/b", "not a product id: a/b", nullptr},
           Case{"..", "not a product id: ..", nullptr},
       }) {
    const auto answer = commands.call("bundle_places", {{"product", c.product}});
    if (c.refusal.empty()) {
      ASSERT_TRUE(answer) << c.product << ": " << answer.error();
      EXPECT_EQ(answer->dump(), c.answer.dump()) << c.product;
    } else {
      ASSERT_FALSE(answer) << c.product;
      EXPECT_EQ(answer.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace vpm::plugins
