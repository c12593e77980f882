// The zip extractor shared by the installer's unpack and the disk-image stand-in: the
// guards that only one of its two former copies had.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/zip_unpack.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

// The CRC-32 that zip uses, worked out bit by bit: it starts from all ones, takes the low bit
// first and inverts the result.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffff;
  for (const char c : data) {
    // Without the cast a char above 0x7f could be negative, and widening it would also flip the
    // upper 24 bits.
    crc ^= static_cast<unsigned char>(c);
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit: 2 becomes 1, while 1 becomes 0xedb88320.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

// Zip stores its numbers lowest byte first, so 0x12345678 is searched for as 78 56 34 12.
std::string little_endian(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

fs::path write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(UnpackZipInto, DamagedDataFailsTheUnpack) {
  test::TempDir temp;
  const std::string data =
      "the plug-in's program, long enough to be worth compressing: " + std::string(200, 'x');
  std::string bytes = test::zip_bytes_or_throw({test::file_entry("Fizz.vst3/plugin", data)});
  // Every copy of the checksum (local header, central directory, data descriptor) is changed.
  const std::string right = little_endian(crc32(data));
  // One flipped bit is enough. The replacement is also four bytes long, so the offsets stored in
  // the archive stay right and only the checksum is wrong.
  const std::string wrong = little_endian(crc32(data) ^ 1);
  int changed = 0;
  for (auto at = bytes.find(right); at != std::string::npos; at = bytes.find(right, at + 4), ++changed) {
    bytes.replace(at, 4, wrong);
  }
  // If no checksum had been found, the archive would be intact and the refusal below would not be
  // about damage.
  ASSERT_GT(changed, 0);
  EXPECT_FALSE(unpack_zip_into(write(temp.path() / "damaged.zip", bytes), temp.path() / "stage"));

  // The same entry, left alone, has to unpack; this ties the refusal above to the checksum and not
  // to the way the archive is built.
  const std::string intact = test::zip_bytes_or_throw({test::file_entry("Fizz.vst3/plugin", data)});
  ASSERT_TRUE(unpack_zip_into(write(temp.path() / "intact.zip", intact), temp.path() / "stage2"));
}

TEST(UnpackZipInto, NamesTooLongToReachDirectlyFail) {
  test::TempDir temp;
  std::string name;
  while (name.size() < PATH_MAX) name += std::string(200, 'n') + "/";
  // With PATH_MAX at 4096 on Linux, the loop stops after 21 parts of 201 bytes, 4221 in all. Each
  // part stays below the usual limit of 255 for one name, so it is the whole length that is too
  // much.
  name += "file";
  const auto zip = write(temp.path() / "long.zip", test::zip_bytes_or_throw({test::file_entry(name, "x")}));
  EXPECT_FALSE(unpack_zip_into(zip, temp.path() / "stage"));
}

}  // namespace
}  // namespace vpm::platform
