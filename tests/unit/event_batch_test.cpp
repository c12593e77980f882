#include "commands/event_batch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vpm::commands {
namespace {

TEST(EventBatch, OneHandOverPerBatchInTheOrderSent) {
  EventBatch batch;
  EXPECT_EQ(batch.take(), "");
  EXPECT_TRUE(batch.add("a", Json{{"n", 1}}));
  EXPECT_FALSE(batch.add("b", nullptr));
  EXPECT_FALSE(batch.add("c \"q\"", "x"));
  EXPECT_EQ(batch.take(), R"([["a",{"n":1}],["b",null],["c \"q\"","x"]])");
  EXPECT_EQ(batch.take(), "");
  // Taken: the next event asks for a hand-over again.
  EXPECT_TRUE(batch.add("d", 2));
  EXPECT_FALSE(batch.add("e", 3));
  EXPECT_EQ(batch.take(), R"([["d",2],["e",3]])");
}

// Senders on many threads against one taking thread that, like the main loop, runs
// one take() per hand-over asked for: every event arrives once, each sender's in its
// order, and none is left waiting without a hand-over on its way.
TEST(EventBatch, ManySendersOneTakerLoseNothing) {
  constexpr int kSenders = 8;
  constexpr int kEach = 3000;
  EventBatch batch;
  std::mutex mutex;
  std::condition_variable wake;
  int asked = 0;
  bool senders_done = false;
  std::vector<Json> received;
  int hand_overs = 0;

  std::thread taker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return asked > 0 || senders_done; });
      if (asked == 0) return;
      --asked;
      lock.unlock();
      const std::string text = batch.take();
      lock.lock();
      if (text.empty()) continue;
      ++hand_overs;
      auto events = core::parse_json(text);
      if (!events) throw std::runtime_error(events.error());
      for (auto& event : *events) received.push_back(std::move(event));
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        if (batch.add("e", Json{{"s", s}, {"i", i}})) {
          std::lock_guard lock(mutex);
          ++asked;
          wake.notify_one();
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  {
    std::lock_guard lock(mutex);
    senders_done = true;
    wake.notify_one();
  }
  taker.join();

  EXPECT_EQ(batch.take(), "") << "events left without a hand-over";
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& event : received) {
    ASSERT_EQ(event.at(0), "e");
    const int s = event.at(1).at("s").get<int>();
    ASSERT_EQ(event.at(1).at("i").get<int>(), next[s]) << "sender " << s << " out of order";
    ++next[s];
  }
  EXPECT_GE(hand_overs, 1);
}

}  // namespace
}  // namespace vpm::commands
