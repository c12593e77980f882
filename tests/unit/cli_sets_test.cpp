#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/sets.hpp"
#include "core/json.hpp"
#include "model/products_answer.hpp"

namespace vpm::cli::sets {
namespace {

using ::testing::StartsWith;

Json release(const std::string& version) {
  return Json{
      {"version", version}, {"platform", "macos"}, {"url", "https://example.test/" + version + ".zip"},
      {"sha256", "ab"},     {"size", 10},          {"notes", ""},
      {"created", 0},       {"signature", ""}};
}

Json product(const std::string& id, const std::string& name, Json vst3, Json au,
             const std::vector<std::string>& history) {
  Json releases = Json::array();
  for (const auto& version : history) releases.push_back(release(version));
  Json latest = releases.empty() ? Json(nullptr) : releases.front();
  return Json{{"id", id},
              {"name", name},
              {"description", ""},
              {"category", "Effect"},
              {"free", false},
              {"installed", Json{{"vst3", std::move(vst3)}, {"au", std::move(au)}}},
              {"latest", std::move(latest)},
              {"history", std::move(releases)}};
}

// A products answer as the `products` command gives it.
model::ProductsAnswer answer() {
  Json products = Json::array();
  // 1.10.0 is the later one in version order, though not as text.
  products.push_back(product("Vise", "Vise", "1.2.0", "1.10.0", {"1.3.0", "1.2.0", "1.0.0"}));
  products.push_back(product("Drift", "Drift Delay", "2.1.0", "2.0.0", {"2.1.0", "2.0.0"}));
  products.push_back(product("Lab", "Lab", "dev", nullptr, {"0.1.0"}));
  products.push_back(product("Halo", "Halo", nullptr, nullptr, {"1.0.0"}));
  products.push_back(product("Echo", "Echo", nullptr, "3.0.0", {"3.0.0"}));
  // The same version in version order: the VST3 text is kept.
  products.push_back(product("Tie", "Tie", "1.0", "1.0.0", {"1.0.0"}));
  products.push_back(product("Mixed", "Mixed", "dev", "0.9.0", {"0.9.0"}));
  return model::read_products_answer(
      Json{{"email", "someone@example.test"}, {"products", std::move(products)}});
}

TEST(CliSets, MakeDocumentKeepsOrderLeavesOutDevAndTakesTheOlderFormat) {
  const Json expected = Json::parse(R"({"format":1,"platform":"macos","products":[
      {"id":"Vise","version":"1.2.0"},{"id":"Drift","version":"2.0.0"},
      {"id":"Echo","version":"3.0.0"},{"id":"Tie","version":"1.0"},
      {"id":"Mixed","version":"0.9.0"}]})");
  EXPECT_EQ(make_document(answer(), "macos"), expected);
}

TEST(CliSets, MadeDocumentReadsBack) {
  auto set = read_document(core::dump_compact(make_document(answer(), "linux")));
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->platform, "linux");
  std::vector<std::string> read;
  for (const auto& entry : set->products) read.push_back(entry.id + "@" + entry.version);
  EXPECT_EQ(read,
            (std::vector<std::string>{"Vise@1.2.0", "Drift@2.0.0", "Echo@3.0.0", "Tie@1.0", "Mixed@0.9.0"}));
}

TEST(CliSets, ReadDocumentIgnoresUnknownMembers) {
  auto set = read_document(R"( {"format":1,"platform":"macos","made":"today","made":"twice",
      "products":[{"id":"Vise","version":"1.2.0","note":"x"}]} )");
  ASSERT_TRUE(set.has_value()) << set.error();
  ASSERT_EQ(set->products.size(), 1u);
  EXPECT_EQ(set->products[0].id, "Vise");
  EXPECT_EQ(set->products[0].version, "1.2.0");
}

struct Refusal {
  const char* text;
  const char* error;
};

TEST(CliSets, ReadDocumentRefusals) {
  const Refusal cases[] = {
      {R"([])", "the set file is not a JSON object"},
      {R"({"platform":"macos","products":[]})", "the set file has no format"},
      {R"({"format":2,"platform":"macos","products":[]})", "the set file's format is 2, not 1"},
      {R"({"format":"1","platform":"macos","products":[]})", "the set file's format is \"1\", not 1"},
      {R"({"format":1.0,"platform":"macos","products":[]})", "the set file's format is 1.0, not 1"},
      {R"({"format":1,"format":1,"platform":"macos","products":[]})", "the set file gives \"format\" twice"},
      {R"({"format":1,"products":[]})", "the set file has no platform"},
      {R"({"format":1,"platform":"","products":[]})", "the set file's platform is empty"},
      {R"({"format":1,"platform":7,"products":[]})", "the set file's platform is not a text"},
      {R"({"format":1,"platform":"macos"})", "the set file has no products"},
      {R"({"format":1,"platform":"macos","products":{}})", "the set file's products are not a list"},
      {R"({"format":1,"platform":"macos","products":[{"id":"A","version":"1"},"Vise"]})",
       "product 2 of the set file is not an object"},
      {R"({"format":1,"platform":"macos","products":[{"version":"1"}]})",
       "product 1 of the set file has no id"},
      {R"({"format":1,"platform":"macos","products":[{"id":"","version":"1"}]})",
       "product 1 of the set file has no id"},
      {R"({"format":1,"platform":"macos","products":[{"id":5,"version":"1"}]})",
       "product 1 of the set file has no id"},
      {R"({"format":1,"platform":"macos","products":[{"id":"A","id":"B","version":"1"}]})",
       "product 1 of the set file gives \"id\" twice"},
      {R"({"format":1,"platform":"macos","products":[{"id":"Vise"}]})", "the set file gives Vise no version"},
      {R"({"format":1,"platform":"macos","products":[{"id":"Vise","version":1.2}]})",
       "the set file gives Vise no version"},
      {R"({"format":1,"platform":"macos","products":[{"id":"Vise","version":""}]})",
       "the set file gives Vise no version"},
      {R"({"format":1,"platform":"macos","products":[{"id":"Vise","version":"1.2.0"},{"id":"Vise","version":"1.0.0"}]})",
       "the set file names Vise twice"},
  };
  for (const auto& c : cases) {
    auto set = read_document(c.text);
    ASSERT_FALSE(set.has_value()) << c.text;
    EXPECT_EQ(set.error(), c.error) << c.text;
  }
  for (const char* text : {"", "{\"format\":1", "{} x"}) {
    auto set = read_document(text);
    ASSERT_FALSE(set.has_value()) << text;
    EXPECT_THAT(set.error(), StartsWith("the set file is not JSON: ")) << text;
  }
}

struct PlanCase {
  const char* what;
  Entry entry;
  Step::Kind kind;
  const char* name;
  const char* from;
  const char* reason;
};

TEST(CliSets, PlanOneEntry) {
  using Kind = Step::Kind;
  const PlanCase cases[] = {
      {"installed at that version", {"Vise", "1.2.0"}, Kind::keep, "Vise", "1.2.0", ""},
      {"an older published version", {"Vise", "1.0.0"}, Kind::install, "Vise", "1.2.0", ""},
      {"a newer published version", {"Vise", "1.3.0"}, Kind::install, "Vise", "1.2.0", ""},
      {"the older format's version decides", {"Drift", "2.1.0"}, Kind::install, "Drift Delay", "2.0.0", ""},
      {"not installed", {"Halo", "1.0.0"}, Kind::install, "Halo", "", ""},
      {"only a developer's link",
       {"Lab", "0.1.0"},
       Kind::fail,
       "Lab",
       "",
       "a development build is linked here, left alone: Lab"},
      {"a developer's link beside a release",
       {"Mixed", "0.9.0"},
       Kind::fail,
       "Mixed",
       "0.9.0",
       "a development build is linked here, left alone: Mixed"},
      {"versions compare as exact text",
       {"Vise", "1.2"},
       Kind::fail,
       "Vise",
       "1.2.0",
       "no such version: Vise 1.2"},
      {"an unpublished version",
       {"Vise", "9.9.9"},
       Kind::fail,
       "Vise",
       "1.2.0",
       "no such version: Vise 9.9.9"},
      {"an unknown product", {"Nope", "1.0.0"}, Kind::fail, "Nope", "", "no such product: Nope"},
  };
  const auto products = answer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto steps = plan(Set{"macos", {c.entry}}, products);
    ASSERT_EQ(steps.size(), 1u);
    const Step& step = steps[0];
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.id, c.entry.id);
    EXPECT_EQ(step.name, c.name);
    EXPECT_EQ(step.from, c.from);
    EXPECT_EQ(step.to, c.entry.version);
    EXPECT_EQ(step.reason, c.reason);
    if (c.kind == Kind::install)
      EXPECT_EQ(step.release, model::read_release(release(c.entry.version)).value());
    else
      EXPECT_EQ(step.release, model::Release{});
  }
}

TEST(CliSets, PlanFollowsTheSetAndLeavesTheRestAlone) {
  const Set set{"macos", {{"Halo", "1.0.0"}, {"Nope", "1"}, {"Vise", "1.2.0"}}};
  auto steps = plan(set, answer());
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].id, "Halo");
  EXPECT_EQ(steps[0].kind, Step::Kind::install);
  EXPECT_EQ(steps[1].id, "Nope");
  EXPECT_EQ(steps[1].kind, Step::Kind::fail);
  EXPECT_EQ(steps[2].id, "Vise");
  EXPECT_EQ(steps[2].kind, Step::Kind::keep);
}

}  // namespace
}  // namespace vpm::cli::sets
