/*
 * Checks how a release record is read from JSON and written back. The reading cases are a table of
 * JSON texts, each with the record that must come out, or nothing where the text must be refused;
 * one loop parses each text and hands the value to read_release. Texts and expected records start
 * from the same base values, so a row states just its difference from them. The writing test
 * compares the compact text exactly, then feeds the written text to the reader again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "model/release.hpp"

namespace vpm::model {
namespace {

// The members every case starts from; a case appends or replaces members by writing
// them after these (the text is read strictly, so a replaced key must be left out here).
std::string with(const std::string& members, const std::string& leave_out = "") {
  // The text is joined by hand, not built as a JSON value, because some cases need things a JSON
  // object cannot hold or would rewrite, such as a key written twice or the number 38.0.
  std::string text = "{";
  const std::pair<const char*, const char*> base[] = {
      {"version", R"("1.4.2")"},
      {"platform", R"("macos")"},
      {"url", R"("https://example.test/files/Fizz-1.4.2-macos.zip")"},
      {"sha256", R"("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")"},
      {"size", "38"},
  };
  for (const auto& [key, value] : base) {
    // A case that replaces a member must name it here. Otherwise "version as number" would be
    // refused for having the key twice, and the row would say nothing about the type.
    if (leave_out == key) continue;
    text += std::string("\"") + key + "\":" + value + ",";
  }
  text += members;
  // Each base member is written with a comma after it, so without extra members the text ends in
  // `"size":38,` and that comma has to go to keep the JSON valid.
  if (text.back() == ',') text.pop_back();
  return text + "}";
}

// Must hold the same values as the base members in with(). The notes, created and signature fields
// keep the defaults of Release, which is what the row with only the required keys compares.
Release base_release() {
  Release r;
  r.version = "1.4.2";
  r.platform = "macos";
  r.url = "https://example.test/files/Fizz-1.4.2-macos.zip";
  r.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  r.size = 38;
  return r;
}

// Gives a fresh base record with one edit applied, so a row's expected value shows only what its
// text changed and no row affects another.
template <typename F>
Release changed(F change) {
  auto r = base_release();
  change(r);
  return r;
}

struct ReleaseCase {
  const char* what;
  std::string text;
  std::optional<Release> expected;  // nothing: the record is invalid
};

TEST(ReadRelease, StrictKeysTypesAndIntegers) {
  // A refused object differs from a valid record in a single point, so a failing row names the
  // rule that broke. In the letter-case row "Version" is just an unknown key, and the record is
  // refused because "version" is then missing.
  const ReleaseCase cases[] = {
      {"required keys only, defaults for the rest", with(""), base_release()},
      {"all eight", with(R"("notes":"a\nb","created":1765843200,"signature":"c2ln")"),
       changed([](Release& r) {
         r.notes = "a\nb";
         r.created = 1765843200;
         r.signature = "c2ln";
       })},
      {"missing version", with("", "version"), std::nullopt},
      {"missing platform", with("", "platform"), std::nullopt},
      {"missing url", with("", "url"), std::nullopt},
      {"missing sha256", with("", "sha256"), std::nullopt},
      {"missing size", with("", "size"), std::nullopt},
      {"version as number", with(R"("version":1)", "version"), std::nullopt},
      {"platform null", with(R"("platform":null)", "platform"), std::nullopt},
      {"url as array", with(R"("url":["x"])", "url"), std::nullopt},
      {"sha256 as object", with(R"("sha256":{})", "sha256"), std::nullopt},
      {"size as text", with(R"("size":"38")", "size"), std::nullopt},
      {"size as boolean", with(R"("size":true)", "size"), std::nullopt},
      {"notes null", with(R"("notes":null)"), std::nullopt},
      {"notes as number", with(R"("notes":5)"), std::nullopt},
      {"created as text", with(R"("created":"0")"), std::nullopt},
      {"signature as boolean", with(R"("signature":false)"), std::nullopt},
      {"size with a fraction", with(R"("size":38.0)", "size"), std::nullopt},
      {"size with an exponent", with(R"("size":1e3)", "size"), std::nullopt},
      {"negative size", with(R"("size":-1)", "size"), std::nullopt},
      {"size 2^64", with(R"("size":18446744073709551616)", "size"), std::nullopt},
      {"size 2^64-1", with(R"("size":18446744073709551615)", "size"),
       changed([](Release& r) { r.size = 18446744073709551615ULL; })},
      {"created before the epoch", with(R"("created":-5)"), changed([](Release& r) { r.created = -5; })},
      {"created 2^63", with(R"("created":9223372036854775808)"), std::nullopt},
      {"created with a fraction", with(R"("created":1.5)"), std::nullopt},
      {"required key twice", with(R"("version":"1.4.3")"), std::nullopt},
      {"optional key twice", with(R"("notes":"a","notes":"a")"), std::nullopt},
      {"unknown key twice", with(R"("channel":"beta","channel":"beta")"), std::nullopt},
      {"unknown key", with(R"("channel":"beta")"), base_release()},
      {"keys match letter case", with(R"("Version":"1.4.2")", "version"), std::nullopt},
      {"an array", "[]", std::nullopt},
      {"a text", R"("1.4.2")", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each text has to parse, the doubled keys and 2^64 included: refusing them is the work of
    // read_release, and a failure here means the row itself is mistyped.
    const auto value = core::parse_json(c.text);
    ASSERT_TRUE(value) << c.what << ": " << c.text;
    const auto read = read_release(*value);
    if (c.expected) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      // A refusal has to bring a message with it, though the wording is left open.
      EXPECT_FALSE(read.error().text.empty()) << c.what;
    }
  }
}

TEST(WriteRelease, AllEightMembersInOrderWithDefaultsWrittenOut) {
  // Read without created and signature, and with a key the page must not see.
  const auto value = core::parse_json(with(R"("channel":"beta")"));
  ASSERT_TRUE(value);
  const auto read = read_release(*value);
  ASSERT_TRUE(read);
  // Comparing the whole text fixes the order of the members and shows that "channel" is gone,
  // while notes, created and signature appear with their defaults although the input had none of
  // them.
  EXPECT_EQ(
      core::dump_compact(write_release(*read)),
      R"({"version":"1.4.2","platform":"macos","url":"https://example.test/files/Fizz-1.4.2-macos.zip",)"
      R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","size":38,)"
      R"("notes":"","created":0,"signature":""})");

  // Extremes of both integers come back as JSON integers, and read back equal.
  auto extreme = base_release();
  extreme.size = 18446744073709551615ULL;
  // The smallest 64-bit integer cannot be written as one literal, since 9223372036854775808 does
  // not fit a signed long long before the minus is applied; hence -(2^63 - 1) - 1.
  extreme.created = -9223372036854775807LL - 1;
  const auto text = core::dump_compact(write_release(extreme));
  // The comma in the searched text marks the end of the number, so a form such as
  // 18446744073709551615.0 would not match.
  EXPECT_NE(text.find(R"("size":18446744073709551615,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("created":-9223372036854775808,)"), std::string::npos) << text;
  const auto again = read_release(*core::parse_json(text));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, extreme);
}

}  // namespace
}  // namespace vpm::model
