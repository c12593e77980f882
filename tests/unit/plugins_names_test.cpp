// Name keys, path order, product ids and the work folder's path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "manager/plugins/name_key.hpp"
#include "manager/plugins/prefs.hpp"
#include "manager/plugins/product_id.hpp"
#include "manager/transfer/work_folder.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

TEST(NameKey, LowerCasedLettersAndDigitsOnly) {
  // Names that differ only in case, blanks or punctuation share a key, and a text without letters
  // or digits has the empty key, the same as empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"Fizz Box", "fizzbox"},
      {"Fizz Box-ui-scale.txt", "fizzboxuiscaletxt"},
      {"FIZZ.gmem", "fizzgmem"},
      {"Fizz_Box v2 (x64)", "fizzboxv2x64"},
      {"Тёплый Ламповый", "тёплыйламповый"},  // Cyrillic letters stay letters
      {"ΟΔΟΣ", "οδος"},                       // full lower case: final sigma
      {"Straße", "straße"},                   // lowering, not folding
      {"Ⅻ x² ٣", "ⅻx²٣"},                     // letter, other and decimal numbers
      {"!!! --- ...", ""},                    // punctuation only
      {"♪ 🎹 ©", ""},                          // symbols
      {"ab\xFF"
       "cd",
       "abcd"},  // a bad byte counts as U+FFFD, not a letter
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(name_key(text), key) << text;
}

TEST(PathOrder, ComponentByComponentByBytes) {
  // Each list is in path order.
  const std::vector<std::vector<std::filesystem::path>> lists = {
      {"/h/a/x", "/h/a-b"},
      {"/h/Library/Application Support/Vessik/JSFX/z", "/h/Library/Application Support/Vessik/fizz",
       "/h/Library/Audio/Presets/Vessik/Fizz"},
      {"/h/B", "/h/a", "/h/z", "/h/\xC3\xA9"},
      {"/h/a", "/h/a/b"},
  };
  for (const auto& sorted : lists) {
    auto shuffled = sorted;
    // Sorting starts from the reverse order because a stable sort would leave an already sorted
    // list as it is, even if path_order_less answered false every time.
    std::reverse(shuffled.begin(), shuffled.end());
    std::stable_sort(shuffled.begin(), shuffled.end(), path_order_less);
    EXPECT_EQ(shuffled, sorted);
  }
}

TEST(ProductId, OnlyOnePlainFileName) {
  for (const std::string id : {"Fizz", "fizz-box_2", ".hidden", "a..b", "Тёплый"}) {
    EXPECT_TRUE(check_product_id(id)) << id;
  }
  // A slash, "." and ".." would lead to another folder than the one the id is joined to. The id
  // with a NUL needs its length, 3, or the string would end after "a"; the message shows the NUL
  // as a blank.
  const std::pair<std::string, std::string> refused[] = {
      {"", "not a product id: "},         {".", "not a product id: ."},
      {"..", "not a product id: .."},     {"a/b", "not a product id: a/b"},
      {"../x", "not a product id: ../x"}, {std::string("a\0b", 3), "not a product id: a b"},
  };
  for (const auto& [id, text] : refused) {
    const auto checked = check_product_id(id);
    ASSERT_FALSE(checked) << id;
    EXPECT_EQ(checked.error(), text);
  }
}

TEST(WorkFolder, UnderTmpdirElseTmp) {
  test::ScopedEnv keep("TMPDIR");
  // The process id is part of the name, so two managers running at once get different folders for
  // the same product.
  const auto name = "vessik-plugins-manager-" + std::to_string(getpid()) + "-Fizz";
  test::set_env("TMPDIR", "/some/where");
  EXPECT_EQ(transfer::work_folder("Fizz"), std::filesystem::path("/some/where") / name);
  // An empty TMPDIR counts as unset, otherwise the folder would become a relative path. The cast
  // gives both list items the type const char*, which the loop needs to deduce one.
  for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
    test::set_env("TMPDIR", unset);
    EXPECT_EQ(transfer::work_folder("Fizz"), std::filesystem::path("/tmp") / name);
  }
  test::set_env("TMPDIR", "/t");
  // "self-update" takes the place of a product id, so the manager's own update follows the same
  // naming rule.
  EXPECT_EQ(transfer::work_folder("self-update").filename(),
            "vessik-plugins-manager-" + std::to_string(getpid()) + "-self-update");
}

}  // namespace
}  // namespace vpm::plugins
