/*
 * Runs the core helpers for environment, error text, UTF-8, JSON and files, and compares exact
 * results. Tests on the file system build their fixtures in a TempDir, and several also check what
 * is left on disk. Return values read in two ways: remove_tree() and exchange_paths() give an
 * error code, so false is success, while make_dirs(), parse_json() and read_regular_file() give a
 * result that is false on failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace vpm::core {
namespace {

// A null home or profile means the variable is unset, "" that it is set but empty; home_dir() must
// pass over both alike.
struct EnvCase {
  const char* home;
  const char* profile;
  const char* expected;
};

TEST(HomeDir, FallsBackThroughHomeProfileAndCurrentFolder) {
  const EnvCase cases[] = {
      {"/home/a", "/users/b", "/home/a"},
      {"", "/users/b", "/users/b"},
      {nullptr, "/users/b", "/users/b"},
      {"", "", "."},
      {nullptr, nullptr, "."},
      {"/home/a", nullptr, "/home/a"},
  };
  test::ScopedEnv keep_home("HOME");
  test::ScopedEnv keep_profile("USERPROFILE");
  for (const auto& c : cases) {
    // Both variables are written for each row, so no value from the row before can decide this
    // one.
    test::set_env("HOME", c.home);
    test::set_env("USERPROFILE", c.profile);
    EXPECT_EQ(home_dir(), std::filesystem::path(c.expected))
        << "HOME=" << (c.home ? c.home : "(unset)") << " USERPROFILE=" << (c.profile ? c.profile : "(unset)");
  }
}

// The two readers are strict about different things: env() gives nullopt for an empty value but
// passes raw bytes through, env_text() keeps the empty value but gives nullopt for bytes that are
// not UTF-8.
TEST(Env, EmptyCountsAsUnsetAndTextMustBeUtf8) {
  test::ScopedEnv keep("VPM_TEST_VAR");
  test::set_env("VPM_TEST_VAR", "");
  EXPECT_EQ(env("VPM_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env_text("VPM_TEST_VAR"), std::optional<std::string>(""));
  EXPECT_EQ(env_nonempty_text("VPM_TEST_VAR"), std::nullopt);
  test::set_env("VPM_TEST_VAR", "caf\xC3\xA9");
  EXPECT_EQ(env_nonempty_text("VPM_TEST_VAR"), std::optional<std::string>("caf\xC3\xA9"));
  test::set_env("VPM_TEST_VAR", "bad\xFF");
  EXPECT_EQ(env_text("VPM_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env("VPM_TEST_VAR"), std::optional<std::string>("bad\xFF"));
}

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

TEST(LossyText, InvalidBytesBecomeReplacementCharacters) {
  // A cut but so far valid sequence, E2 82, gives one replacement character. C0 can never begin a
  // sequence and A0 may not follow ED, so those rows give one per byte: two and three. The
  // literals with "b" are split because a hex escape would take the b as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    // Repair leaves valid text untouched, so input and output are equal exactly in the rows that
    // valid_utf8() must accept.
    EXPECT_EQ(valid_utf8(in), in == out);
  }
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/x\xFEy")), "/tmp/x\xEF\xBF\xBDy");
}

TEST(Trim, BothEnds) {
  EXPECT_EQ(trim("  Studio Mac\n"), "Studio Mac");
  EXPECT_EQ(trim("\t\r\n "), "");
  EXPECT_EQ(trim("a b"), "a b");
  // C2 A0 is the no-break space and E2 80 83 the em space: trimming has to recognise whole UTF-8
  // sequences, not single bytes.
  EXPECT_EQ(trim("\xC2\xA0x\xE2\x80\x83"), "x");
}

TEST(StrictJson, DuplicateKeysAreMarkedWhereTheyOccur) {
  // Keys are compared within one object only: "k" is marked in "a", while the single "k" in "b"
  // keeps its 1.
  auto doc = parse_json(R"({"a": {"k": 1, "k": 2}, "b": {"k": 1}, "c": [1, {"x": "y", "x": {"z": 1}}]})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(is_duplicate_marker((*doc)["a"]["k"]));
  EXPECT_EQ((*doc)["b"]["k"], 1);
  EXPECT_TRUE(is_duplicate_marker((*doc)["c"][1]["x"]));
}

TEST(StrictJson, LargeAnswersAreReadWholeWithTheirOrderAndMarkers) {
  // 400,000 small objects in one array, and one object of 100,000 members whose last key
  // repeats the first: every one is kept, in order, and the repeat is marked.
  std::string text = "{\"products\":[";
  // Each id equals its index, so a sample far into the array shows whether an element before it
  // was lost.
  for (int i = 0; i < 400'000; ++i)
    text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"n\":[1,2]}";
  text += "],\"wide\":{";
  for (int i = 0; i < 100'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":1}}";
  const auto doc = parse_json(text);
  ASSERT_TRUE(doc) << doc.error();
  const auto& products = (*doc)["products"];
  ASSERT_EQ(products.size(), 400'000u);
  EXPECT_EQ(products[0]["id"], 0);
  EXPECT_EQ(products[399'999]["id"], 399'999);
  EXPECT_EQ(products[123'456]["n"], Json::array({1, 2}));
  const auto& wide = (*doc)["wide"];
  // 100,001 members were written; the second "k0" adds no entry, it only turns the first one's
  // value into the marker.
  ASSERT_EQ(wide.size(), 100'000u);
  EXPECT_TRUE(is_duplicate_marker(wide["k0"]));
  EXPECT_EQ(wide.begin().key(), "k0");
  EXPECT_EQ(wide["k99999"], 99'999);
}

TEST(StrictJson, NestingIsBoundedAndDuplicatedContainersAreDropped) {
  // The limit is inclusive: 512 levels pass, 513 are refused.
  EXPECT_TRUE(parse_json(std::string(512, '[') + std::string(512, ']')));
  const auto deep = parse_json(std::string(513, '[') + std::string(513, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "the JSON text nests more than 512 levels");
  // Both values of "a" are containers, and the second repeats a key of its own. One marker must
  // replace them all, and reading must resume correctly at "z", which leaves two members.
  const auto doc = parse_json(R"({"a": [1], "a": {"b": [{"c": 1}], "b": 2}, "z": 3})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(is_duplicate_marker((*doc)["a"]));
  EXPECT_EQ((*doc)["z"], 3);
  EXPECT_EQ(doc->size(), 2u);
}

TEST(StrictJson, IntegersAreToldFromFractionsAndExponents) {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  // The spelling decides before the value does: 38.0 and 1e3 are whole numbers, yet neither reader
  // takes them. The long rows sit on the range ends: 18446744073709551615 is the largest unsigned
  // 64-bit value and one more fits neither type, while 9223372036854775807 is the last that fits
  // both.
  struct Case {
    const char* text;
    bool u64;
    bool i64;
  } cases[] = {
      {"38", true, true},
      {"38.0", false, false},
      {"1e3", false, false},
      {"-1", false, true},
      {"18446744073709551615", true, false},
      {"18446744073709551616", false, false},
      {"9223372036854775807", true, true},
      {"-9223372036854775808", false, true},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_u64(*v, u), c.u64) << c.text;
    EXPECT_EQ(json_i64(*v, i), c.i64) << c.text;
  }
}

TEST(StrictJson, FaultsAreDescribed) {
  for (const char* text : {"", "{", "{} x", "\"\xFF\"", "nul"}) {
    auto v = parse_json(text);
    ASSERT_FALSE(v) << text;
    EXPECT_FALSE(v.error().text.empty());
    // The JSON library starts its exception texts with this tag; callers must get the description
    // without it.
    EXPECT_EQ(v.error().text.find("[json.exception"), std::string::npos);
  }
  // White space around the value is allowed, unlike the stray "x" after "{}" above.
  EXPECT_TRUE(parse_json("  {\"a\":1}\n"));
}

TEST(RemoveTree, NeverFollowsLinksAndRefusesFiles) {
  test::TempDir dir;
  const auto root = dir.path();
  std::filesystem::create_directories(root / "target/inner");
  // The unnamed stream closes at the end of the statement, so the text is on file before
  // remove_tree() runs.
  std::ofstream(root / "target/inner/keep.txt") << "keep";
  std::filesystem::create_directories(root / "tree/sub");
  std::ofstream(root / "tree/sub/f") << "x";
  std::filesystem::create_directory_symlink(root / "target", root / "tree/link-to-target");
  std::filesystem::create_directory_symlink(root / "target", root / "dirlink");
  std::ofstream(root / "file") << "data";

  // A regular file: "Not a directory", and the file stays.
  EXPECT_EQ(remove_tree(root / "file").value(), ENOTDIR);
  EXPECT_TRUE(std::filesystem::exists(root / "file"));
  // A link to a folder: the link goes, the folder stays.
  EXPECT_FALSE(remove_tree(root / "dirlink"));
  // symlink_status() looks at the link itself. A plain exists() on the path would follow it and so
  // report on the target instead.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "dirlink")));
  EXPECT_TRUE(std::filesystem::exists(root / "target/inner/keep.txt"));
  // A folder holding a link: everything under it goes, the link's target stays.
  EXPECT_FALSE(remove_tree(root / "tree"));
  EXPECT_FALSE(std::filesystem::exists(root / "tree"));
  EXPECT_TRUE(std::filesystem::exists(root / "target/inner/keep.txt"));
  // Nothing there.
  EXPECT_EQ(remove_tree(root / "missing").value(), ENOENT);
}

TEST(MakeDirs, CreatesParentsAndReportsOsErrors) {
  test::TempDir dir;
  EXPECT_TRUE(make_dirs(dir.path() / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c"));
  std::ofstream(dir.path() / "plain") << "x";
  auto made = make_dirs(dir.path() / "plain/sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
}

// Files from outside are read only when they are what they claim: a regular file of
// bounded size, never a link, a FIFO (which would block) or a device (which never ends).
TEST(ReadRegularFile, OnlyBoundedRegularFilesWithoutFollowingLinks) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  std::ofstream(file) << "0123456789";
  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(file, link);
  const auto fifo = dir.path() / "fifo";
  // Nothing ever opens the other end, so a reader that waited for a writer would hang here instead
  // of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  // The file holds 10 bytes and max is inclusive, so 10 succeeds and 9 is too large. The link to
  // /dev/zero must fail as a link, not as a device: the link is refused before its target matters.
  struct Case {
    std::filesystem::path path;
    std::size_t max;
    std::errc error;  // std::errc{} for a successful read
  } cases[] = {
      {file, 10, std::errc{}},
      {file, 9, std::errc::file_too_large},
      {link, 100, std::errc::too_many_symbolic_link_levels},
      {fifo, 100, std::errc::invalid_argument},
      {"/dev/zero", 100, std::errc::invalid_argument},
      {zero, 100, std::errc::too_many_symbolic_link_levels},
      {dir.path() / "missing", 100, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    const auto read = read_regular_file(c.path, c.max);
    // No std::errc enumerator has the value 0, so it is free to mark success.
    if (c.error == std::errc{}) {
      ASSERT_TRUE(read) << c.path;
      EXPECT_EQ(*read, "0123456789");
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_TRUE(read.error() == c.error) << c.path << ": " << read.error().message();
    }
  }
}

TEST(ExchangePaths, SwapsTwoFoldersInOneStep) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  std::ofstream(dir.path() / "a/marker") << "a";
  ASSERT_FALSE(exchange_paths(dir.path() / "a", dir.path() / "b"));
  // Only "a" held a marker, so finding it in "b" and no longer in "a" shows that the folders
  // traded places.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "b/marker"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a/marker"));
  // Both sides must exist; a missing one is an error, not a plain rename.
  EXPECT_TRUE(exchange_paths(dir.path() / "a", dir.path() / "missing") ==
              std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vpm::core
