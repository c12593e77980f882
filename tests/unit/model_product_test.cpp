/*
 * Covers both directions of the product model: build_product() turns a parsed server entry and the
 * installed versions into a Product, and write_product() turns a Product into JSON. Reading is
 * tolerant: a member of the wrong type falls back to its default and an unfit release is left out,
 * while the rest of the entry is still used. Whatever the entry holds, latest is the front of
 * history, or empty when history is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "model/product.hpp"

namespace vpm::model {
namespace {

// The arguments are pasted in unescaped, so they must need no JSON escaping. The extra text lands
// just before the closing brace and has to bring its own leading comma.
std::string release_text(const std::string& version, const std::string& platform,
                         const std::string& extra = "") {
  return R"({"version":")" + version + R"(","platform":")" + platform +
         R"(","url":"https://example.test/f.zip","sha256":"ab","size":10)" + extra + "}";
}

// Holds the same values as release_text() gives for "macos". The members not set here keep their
// defaults, which the writing test expects to see in the output.
Release release(const std::string& version) {
  Release r;
  r.version = version;
  r.platform = "macos";
  r.url = "https://example.test/f.zip";
  r.sha256 = "ab";
  r.size = 10;
  return r;
}

// A default Expected, written {}, stands for an entry from which nothing could be read.
struct Expected {
  std::string id, name, description, category;
  bool free = false;
  std::vector<std::string> history;  // versions, in order
};

struct ProductCase {
  const char* what;
  std::string entry;
  Expected expected;
};

TEST(BuildProduct, ServerEntryReadMemberByMember) {
  // Complete except for sha256, which alone is enough to have the release left out.
  const std::string no_sha = R"({"version":"1.1.0","platform":"macos","url":"u","size":1})";
  // A missing or null name falls back to the id, so an id that is no text leaves both empty.
  // Optional release members may be absent but not of the wrong type: missing notes are fine,
  // while "notes":null drops the release. The platform must match "macos" in exact letter case.
  const ProductCase cases[] = {
      {"every member",
       R"({"id":"Fizz","name":"Fizz Box","description":"Saturator","category":"Distortion","free":true,"releases":[)" +
           release_text("1.0.0", "macos") + "]}",
       {"Fizz", "Fizz Box", "Saturator", "Distortion", true, {"1.0.0"}}},
      {"name missing: the id", R"({"id":"Fizz"})", {"Fizz", "Fizz", "", "", false, {}}},
      {"name null: the id", R"({"id":"Fizz","name":null})", {"Fizz", "Fizz", "", "", false, {}}},
      {"id no text: empty, and so is the name", R"({"id":7,"category":["x"],"description":1})", {}},
      {"free as the word true", R"({"id":"a","free":"true"})", {"a", "a", "", "", false, {}}},
      {"free as 1", R"({"id":"a","free":1})", {"a", "a", "", "", false, {}}},
      {"free given twice", R"({"id":"a","free":true,"free":true})", {"a", "a", "", "", false, {}}},
      {"id given twice", R"({"id":"a","id":"a","name":"N"})", {"", "N", "", "", false, {}}},
      {"windows, macos without sha256, 1.2.0, 1.3.0",
       R"({"id":"a","releases":[)" + release_text("1.9.0", "windows") + "," + no_sha + "," +
           release_text("1.2.0", "macos") + "," + release_text("1.3.0", "macos") + "]}",
       {"a", "a", "", "", false, {"1.2.0", "1.3.0"}}},
      {"notes null left out, notes missing kept",
       R"({"id":"a","releases":[)" + release_text("2.0.0", "macos", R"(,"notes":null)") + "," +
           release_text("1.0.0", "macos") + "]}",
       {"a", "a", "", "", false, {"1.0.0"}}},
      {"size with a fraction left out, created -5 kept",
       R"({"id":"a","releases":[{"version":"2.0.0","platform":"macos","url":"u","sha256":"s","size":38.0},)" +
           release_text("1.0.0", "macos", R"(,"created":-5)") + "]}",
       {"a", "a", "", "", false, {"1.0.0"}}},
      {"platform letter case, missing platform, no object",
       R"({"id":"a","releases":[)" + release_text("3.0.0", "MacOS") +
           R"(,{"version":"1","url":"u","sha256":"s","size":1},"macos",null,)" +
           release_text("1.0.0", "macos") + "]}",
       {"a", "a", "", "", false, {"1.0.0"}}},
      {"releases empty", R"({"id":"a","releases":[]})", {"a", "a", "", "", false, {}}},
      {"releases no array", R"({"id":"a","releases":{"version":"1"}})", {"a", "a", "", "", false, {}}},
      {"an array", R"([{"id":"a"}])", {}},
      {"a text", R"("Fizz")", {}},
      {"null", "null", {}},
  };
  for (const auto& c : cases) {
    // Parsing with parse_json() matters for the rows with repeated members: the repeat arrives as
    // a marker, which is neither a text nor a bool. So "id" given twice reads as empty even though
    // both values agree, and "free" as false.
    const auto entry = core::parse_json(c.entry);
    ASSERT_TRUE(entry) << c.what << ": " << c.entry;
    const auto p = build_product(*entry, {"1.0.0", std::nullopt});
    const auto& e = c.expected;
    EXPECT_EQ(p.id, e.id) << c.what;
    EXPECT_EQ(p.name, e.name) << c.what;
    EXPECT_EQ(p.description, e.description) << c.what;
    EXPECT_EQ(p.category, e.category) << c.what;
    EXPECT_EQ(p.free, e.free) << c.what;
    // The installed versions come from the caller, so they must survive even when the entry is
    // null or an array.
    EXPECT_EQ(p.installed, (Installed{"1.0.0", std::nullopt})) << c.what;
    std::vector<std::string> versions;
    for (const auto& r : p.history) {
      EXPECT_EQ(r.platform, "macos") << c.what;
      versions.push_back(r.version);
    }
    EXPECT_EQ(versions, e.history) << c.what;
    ASSERT_EQ(p.latest.has_value(), !p.history.empty()) << c.what;
    if (p.latest) {
      // History keeps the order of the entry and is not sorted: with 1.2.0 listed before 1.3.0,
      // latest is 1.2.0.
      EXPECT_EQ(*p.latest, p.history.front()) << c.what;
    }
  }
}

TEST(WriteProduct, EightMembersInOrder) {
  Product p;
  p.id = "Fizz";
  p.name = "Fizz Box";
  p.description = "Saturator";
  p.category = "Distortion";
  p.free = true;
  p.installed = {"dev", std::nullopt};
  p.history = {release("1.2.0"), release("1.3.0")};
  // Because latest equals the front of history, the 1.2.0 release appears twice in the expected
  // text.
  p.latest = p.history.front();
  const std::string r120 =
      R"({"version":"1.2.0","platform":"macos","url":"https://example.test/f.zip","sha256":"ab","size":10,)"
      R"("notes":"","created":0,"signature":""})";
  const std::string r130 =
      R"({"version":"1.3.0","platform":"macos","url":"https://example.test/f.zip","sha256":"ab","size":10,)"
      R"("notes":"","created":0,"signature":""})";
  // Comparing the compact text fixes the member order as well as the values. The absent au version
  // must be written as null, not left out.
  EXPECT_EQ(core::dump_compact(write_product(p)),
            R"({"id":"Fizz","name":"Fizz Box","description":"Saturator","category":"Distortion","free":true,)"
            R"("installed":{"vst3":"dev","au":null},"latest":)" +
                r120 + R"(,"history":[)" + r120 + "," + r130 + "]}");

  // An entry that is no object: every member present, at its default.
  EXPECT_EQ(core::dump_compact(write_product(build_product(Json(42), {}))),
            R"({"id":"","name":"","description":"","category":"","free":false,)"
            R"("installed":{"vst3":null,"au":null},"latest":null,"history":[]})");
}

}  // namespace
}  // namespace vpm::model
