/*
 * Holds the digest and hex helpers to fixed answers. One hasher serves the whole table, so each
 * row after the first also proves that hex() leaves the object ready for a new message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.hpp"

namespace vpm::core {
namespace {

TEST(Sha256, KnownDigestsWhetherFedWholeOrInPieces) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  Sha256 reused;
  for (const auto& [data, digest] : cases) {
    EXPECT_EQ(sha256_hex(data), digest) << data.size() << " bytes";
    // Pieces that straddle the 64-byte blocks, through an object used before.
    for (std::size_t at = 0; at < data.size(); at += 37) reused.update(std::string_view(data).substr(at, 37));
    // For 1000 bytes the loop makes 27 updates of 37 and a last one of 1; for the empty text it
    // makes none.
    EXPECT_EQ(reused.hex(), digest) << data.size() << " bytes in pieces";
  }
}

TEST(Hex, LowerCaseOutEitherCaseInAndNothingElse) {
  const std::vector<unsigned char> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  // The length is given because the literal's leading zero byte would otherwise end the view at
  // once.
  EXPECT_EQ(to_hex(std::string_view("\x00\xff", 2)), "00ff");
  EXPECT_EQ(from_hex("000FA5ff"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<unsigned char>{});
  EXPECT_EQ(from_hex("00fFaB"), (std::vector<unsigned char>{0x00, 0xff, 0xab}));
  // An even length is not enough: "0x00" and "+1" fail on their characters.
  for (const char* bad : {"0", "abc", "0g", " 00", "00 ", "0x00", "+1", "é0"}) {
    EXPECT_EQ(from_hex(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vpm::core
