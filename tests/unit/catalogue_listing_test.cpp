/*
 * Checks that product ids from a catalogue answer cannot make the search for installed versions
 * leave the plug-in folders. One bundle lies inside the VST3 folder and two lie just above it, and
 * list_products gets ids that would reach each of them if simply joined to the folder's path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "manager/catalogue/listing.hpp"
#include "support/temp_dir.hpp"

namespace vpm::catalogue {
namespace {

namespace fs = std::filesystem;

void make_bundle(const fs::path& bundle, const std::string& version) {
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      << "<key>CFBundleShortVersionString</key><string>" << version << "</string></dict></plist>";
}

TEST(ListProducts, IdsThatWouldLeaveThePluginFoldersFindNothing) {
  test::TempDir dir;
  const plugins::PluginDirs dirs{dir.path() / "VST3", dir.path() / "Components"};
  make_bundle(dirs.vst3 / "Fizz.vst3", "1.0.0");
  // Their version would show up in the output if an id escaped, so null proves that they were not
  // reached.
  make_bundle(dir.path() / "Evil.vst3", "6.6.6");
  make_bundle(dir.path() / "Evil.component", "6.6.6");
  // The third id is an absolute path: joining one to a std::filesystem::path replaces the folder
  // instead of extending it.
  const auto answer = core::parse_json(R"({"products":[{"id":"Fizz"},{"id":"../Evil"},{"id":")" +
                                       (dir.path() / "Evil").string() + R"("}]})");
  ASSERT_TRUE(answer);
  // Such ids keep their place in the list and merely show nothing installed.
  const auto list = list_products(*answer, dirs);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(write_product(list[0]).at("installed"), Json::parse(R"({"vst3":"1.0.0","au":null})"));
  EXPECT_EQ(write_product(list[1]).at("installed"), Json::parse(R"({"vst3":null,"au":null})"));
  EXPECT_EQ(write_product(list[2]).at("installed"), Json::parse(R"({"vst3":null,"au":null})"));
}

}  // namespace
}  // namespace vpm::catalogue
