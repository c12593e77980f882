#pragma once
// SHA-256 on a thread of its own, fed through a small ring of buffers, so that a
// download hashes what has arrived while the next bytes come in. The same buffers can
// go to a sink (the download's file) first, a whole buffer per write.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/sha256.hpp"

namespace vpm::transfer {

class HashPipe {
 public:
  // Takes each buffer, in order, on the caller's thread before it is hashed; false
  // stops: that buffer is dropped and update() or flush() answers false.
  using Sink = std::function<bool(const char* data, std::size_t size)>;

  // Memory stays at kSlots * kSlotBytes whatever the amount hashed.
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotBytes = std::size_t{256} << 10;

  // Throws what core::Sha256 and std::thread throw when either cannot start.
  HashPipe();
  // Stops the hashing thread after the buffer it is on; what is queued is dropped.
  ~HashPipe();
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  // From now on every buffer goes to `sink` first; flush() before, so that bytes
  // given earlier do not.
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  // Copies the bytes in. Waits only while every buffer is queued, that is for the
  // hashing thread to finish one buffer. False when the sink failed.
  bool update(const void* data, std::size_t size);
  bool update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
  // Hands over the part-filled buffer now (through the sink). False when the sink failed.
  bool flush();
  // Forgets everything given so far, bytes not yet in the sink included.
  void reset();
  // The digest of everything given since construction or the last reset or hex(), as
  // 64 lower-case hexadecimal digits; the pipe then starts afresh.
  std::string hex();

 private:
  void hash_loop();
  // The full or part-filled buffer goes to the sink and then to the hashing thread;
  // returns once there is room for the next.
  bool hand_over();
  // Returns with the lock held once the hashing thread has nothing left.
  void wait_idle(std::unique_lock<std::mutex>& lock);

  Sink sink_;
  core::Sha256 digest_;  // touched by the hashing thread only while a buffer is queued
  std::vector<std::vector<char>> slots_;
  std::array<std::size_t, kSlots> sizes_{};  // of each queued slot
  // The caller's side: the slot being filled and how much it holds.
  std::size_t filling_ = 0;
  std::size_t filling_size_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t first_ = 0;   // the oldest queued slot
  std::size_t queued_ = 0;  // slots handed over and not yet done with
  bool drop_ = false;       // queued slots are done with without hashing them
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace vpm::transfer
