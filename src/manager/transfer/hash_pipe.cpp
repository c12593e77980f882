/*
 * Hashes a byte stream on a worker thread while the caller fills the next buffer. Bytes collect in
 * a ring of slots; a full or flushed slot goes to the sink, if one is set, and then to the worker.
 * One mutex and one condition variable serve both directions, and a full ring makes the caller
 * wait.
 */
#include "manager/transfer/hash_pipe.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vpm::transfer {

HashPipe::HashPipe() : slots_(kSlots, std::vector<char>(kSlotBytes)) {
  worker_ = std::thread(&HashPipe::hash_loop, this);
}

HashPipe::~HashPipe() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void HashPipe::hash_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || queued_ > 0; });
    if (stop_) return;
    const auto& slot = slots_[first_];
    const std::size_t size = sizes_[first_];
    const bool drop = drop_;
    // Hashing runs unlocked: the slot still counts in queued_, so hand_over() cannot offer it for
    // refilling.
    lock.unlock();
    if (!drop) digest_.update(slot.data(), size);
    lock.lock();
    first_ = (first_ + 1) % kSlots;
    --queued_;
    changed_.notify_all();
  }
}

bool HashPipe::hand_over() {
  const std::size_t size = std::exchange(filling_size_, 0);
  // Runs on the caller's thread before queueing, so bytes the sink refuses are never hashed.
  if (sink_ && !sink_(slots_[filling_].data(), size)) return false;
  std::unique_lock lock(mutex_);
  sizes_[filling_] = size;
  ++queued_;
  filling_ = (filling_ + 1) % kSlots;
  changed_.notify_all();
  // The next slot to fill is the oldest queued one while the ring is full.
  changed_.wait(lock, [&] { return queued_ < kSlots; });
  return true;
}

void HashPipe::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return queued_ == 0; });
}

bool HashPipe::update(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kSlotBytes - filling_size_);
    std::memcpy(slots_[filling_].data() + filling_size_, bytes, n);
    filling_size_ += n;
    bytes += n;
    size -= n;
    if (filling_size_ == kSlotBytes && !hand_over()) return false;
  }
  return true;
}

bool HashPipe::flush() {
  return filling_size_ == 0 || hand_over();
}

void HashPipe::reset() {
  std::unique_lock lock(mutex_);
  // The worker takes queued slots off unhashed; one already being hashed is finished first.
  drop_ = true;
  wait_idle(lock);
  drop_ = false;
  filling_size_ = 0;
  (void)digest_.digest();
}

std::string HashPipe::hex() {
  (void)flush();
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  return digest_.hex();
}

}  // namespace vpm::transfer
