// The product rules on the table of version pairs that the page's rules are checked
// against too (tests/data/version_pairs.json), so the window and the command line
// agree on every product.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "core/json.hpp"
#include "model/status.hpp"

namespace vpm::model {
namespace {

// VPM_SOURCE_DIR has to be a string literal, because it is joined to the rest of the path at
// compile time.
Json shared_table() {
  std::ifstream in(VPM_SOURCE_DIR "/tests/data/version_pairs.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The table writes a missing version as a value that is not a string, such as null; it becomes
// nullopt, which is kept apart from a version that is an empty text.
std::optional<std::string> optional_text(const Json& value) {
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

TEST(ProductRules, VersionOrderFollowsTheSharedTable) {
  const auto table = shared_table();
  // An empty table would let the loop below pass without comparing anything.
  ASSERT_FALSE(table.at("pairs").empty());
  for (const auto& pair : table.at("pairs")) {
    const auto a = pair.at("a").get<std::string>();
    const auto b = pair.at("b").get<std::string>();
    // The question is asked in one direction only; the opposite order of a pair needs a row of its
    // own.
    EXPECT_EQ(newer(a, b), pair.at("newer").get<bool>()) << '"' << a << "\" vs \"" << b << '"';
  }
}

TEST(ProductRules, InstalledVersionUpdateAndStatusFollowTheSharedTable) {
  const auto table = shared_table();
  for (const auto& c : table.at("statuses")) {
    Product product;
    product.id = "Orbit";
    // Filled by position: the VST3 version first, then the AU version.
    product.installed = {optional_text(c.at("installed").at("vst3")),
                         optional_text(c.at("installed").at("au"))};
    // Without a latest version in the row, product.latest stays empty; with one, the release has
    // to be created before its version can be set.
    if (const auto latest = optional_text(c.at("latest"))) {
      product.latest.emplace();
      product.latest->version = *latest;
    }
    const auto what = c.dump();
    EXPECT_EQ(installed_version(product), optional_text(c.at("installed_version"))) << what;
    EXPECT_EQ(needs_update(product), c.at("needs_update").get<bool>()) << what;
    EXPECT_EQ(status_text(status_of(product)), c.at("status").get<std::string>()) << what;
  }
}

TEST(ProductRules, ReleasesByVersionNewestFirstKeepingTies) {
  std::vector<Release> releases(4);
  // The first tuple fixes the element type for the other rows. The url serves as a mark on the two
  // versions that compare equal, "1.2" and "1.2.0", and is empty elsewhere.
  for (const auto& [at, version, url] :
       {std::tuple{0, "1.2", "a"}, {1, "1.10.0", ""}, {2, "1.2.0", "b"}, {3, "1.9", ""}}) {
    releases[at].version = version;
    releases[at].url = url;
  }
  std::vector<std::string> order;
  for (const auto& release : by_version(releases)) order.push_back(release.version + release.url);
  // 1.10.0 comes before 1.9 because the parts compare as numbers, not as text. The tied pair keeps
  // its input order, a before b.
  EXPECT_EQ(order, (std::vector<std::string>{"1.10.0", "1.9", "1.2a", "1.2.0b"}));
}

}  // namespace
}  // namespace vpm::model
