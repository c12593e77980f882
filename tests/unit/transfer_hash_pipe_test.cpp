#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sha256.hpp"
#include "manager/transfer/hash_pipe.hpp"

namespace vpm::transfer {
namespace {

// Data that fills the ring several times over, so that the caller waits for the
// hashing thread, and pieces that end inside a slot, exactly at its end and past it.
std::string sample(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

TEST(HashPipe, SameDigestAsOneShotHashingForAnyPieceSize) {
  const auto data = sample(HashPipe::kSlots * HashPipe::kSlotBytes * 2 + 12345);
  const auto expected = core::sha256_hex(data);
  HashPipe pipe;
  for (const std::size_t piece : {std::size_t{1} << 14, HashPipe::kSlotBytes - 1, HashPipe::kSlotBytes,
                                  HashPipe::kSlotBytes + 1, data.size()}) {
    for (std::size_t at = 0; at < data.size(); at += piece) {
      pipe.update(std::string_view(data).substr(at, piece));
    }
    // The pipe starts afresh after each digest.
    EXPECT_EQ(pipe.hex(), expected) << piece << "-byte pieces";
  }
  EXPECT_EQ(pipe.hex(), core::sha256_hex(""));
  pipe.update(std::string_view("abc"));
  EXPECT_EQ(pipe.hex(), core::sha256_hex("abc"));
}

TEST(HashPipe, SinkTakesEveryByteInOrderBeforeItIsHashed) {
  const auto data = sample(HashPipe::kSlots * HashPipe::kSlotBytes + 4321);
  HashPipe pipe;
  pipe.update(std::string_view("kept"));
  ASSERT_TRUE(pipe.flush());
  std::string sunk;
  std::size_t writes = 0;
  pipe.set_sink([&](const char* bytes, std::size_t size) {
    sunk.append(bytes, size);
    ++writes;
    return true;
  });
  for (std::size_t at = 0; at < data.size(); at += 1000) {
    ASSERT_TRUE(pipe.update(std::string_view(data).substr(at, 1000)));
  }
  ASSERT_TRUE(pipe.flush());
  EXPECT_EQ(sunk, data) << "bytes given before the sink stay out of it";
  EXPECT_EQ(writes, HashPipe::kSlots + 1) << "a whole buffer per write";
  EXPECT_EQ(pipe.hex(), core::sha256_hex("kept" + data));

  // A failing sink stops the bytes it refused and answers false.
  int calls = 0;
  pipe.set_sink([&](const char*, std::size_t) { return ++calls < 2; });
  EXPECT_TRUE(pipe.update(std::string_view(data).substr(0, HashPipe::kSlotBytes)));
  EXPECT_FALSE(pipe.update(std::string_view(data).substr(0, HashPipe::kSlotBytes)));
  EXPECT_EQ(pipe.hex(), core::sha256_hex(std::string_view(data).substr(0, HashPipe::kSlotBytes)));
}

TEST(HashPipe, ResetForgetsQueuedAndPartBytes) {
  const auto data = sample(HashPipe::kSlots * HashPipe::kSlotBytes + 777);
  HashPipe pipe;
  pipe.update(data);
  pipe.reset();
  pipe.update(std::string_view("abc"));
  EXPECT_EQ(pipe.hex(), core::sha256_hex("abc"));
}

TEST(HashPipe, StopsWithBytesStillQueued) {
  // A cancelled download drops its pipe mid-way: the destructor must not hang or hash
  // the rest first.
  const auto data = sample(HashPipe::kSlots * HashPipe::kSlotBytes * 3);
  for (int i = 0; i < 20; ++i) {
    HashPipe pipe;
    pipe.update(data);
  }
}

}  // namespace
}  // namespace vpm::transfer
