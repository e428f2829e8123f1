#include "db/context_pool.h"

#include <algorithm>

namespace brixa {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNoSlot = -1;
// Checks of the flag between two readings of the clock while awake.
constexpr int kChecksPerClockReading = 32;

// Tells the processor that this is a wait loop, which saves power and
// leaves the core's resources to a sibling thread.
inline void PauseProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// Lives on the waiting thread's stack. `slot` is set by Give under mutex_ and
// read by the waiter with or without it; the other fields are under mutex_.
// Once `slot` is set the waiter may return and end this object at once, so
// Give reads `asleep` before it sets `slot`.
struct ContextPool::Waiter {
  Waiter(int wanted_slot, Clock::time_point arrival) : wanted(wanted_slot), since(arrival) {}
  bool Accepts(int slot) const { return wanted == kAnySlot || wanted == slot; }
  bool Due(Clock::time_point now) const { return now - since >= kMaxBargingWait; }

  const int wanted;
  const Clock::time_point since;
  std::atomic<int> slot{kNoSlot};
  bool asleep = false;
  bool roused = false;  // woken to take a slot that was marked free
  std::condition_variable wake;
};

ContextPool::ContextPool() : free_(1, true) {}

void ContextPool::Grow(int slots) {
  int first_new = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    first_new = static_cast<int>(free_.size());
    if (slots > first_new) free_.resize(static_cast<std::size_t>(slots), false);
  }
  for (int slot = first_new; slot < slots; ++slot) Give(slot);
}

int ContextPool::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(free_.size());
}

int ContextPool::waiting() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(queue_.size());
}

int ContextPool::Take(int wanted) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int free_slot = TakeFree(wanted);
  if (free_slot != kNoSlot) return free_slot;
  Waiter me(wanted, Clock::now());
  queue_.push_back(&me);
  if (queue_.front() == &me) {
    lock.unlock();
    if (AwaitAwake(me)) return me.slot.load(std::memory_order_acquire);
    lock.lock();
  }
  for (;;) {
    me.asleep = true;
    me.wake.wait(lock, [&me] { return me.slot.load(std::memory_order_relaxed) != kNoSlot || me.roused; });
    me.asleep = false;
    if (me.slot.load(std::memory_order_relaxed) != kNoSlot) return me.slot.load(std::memory_order_relaxed);
    me.roused = false;
    const int slot = TakeFree(wanted);
    if (slot != kNoSlot) {
      Remove(&me);
      return slot;
    }
  }
}

void ContextPool::Give(int slot) {
  std::lock_guard<std::mutex> guard(mutex_);
  Waiter* waiter = FirstAccepting(slot);
  if (waiter == nullptr) {
    free_[static_cast<std::size_t>(slot)] = true;
    return;
  }
  const bool asleep = waiter->asleep;
  if (!asleep || waiter->Due(Clock::now())) {
    Remove(waiter);
    waiter->slot.store(slot, std::memory_order_release);
    if (asleep) waiter->wake.notify_one();
    return;
  }
  free_[static_cast<std::size_t>(slot)] = true;
  if (waiter->roused) return;
  waiter->roused = true;
  waiter->wake.notify_one();
}

int ContextPool::TakeFree(int wanted) {
  if (wanted != kAnySlot) {
    if (!free_[static_cast<std::size_t>(wanted)]) return kNoSlot;
    free_[static_cast<std::size_t>(wanted)] = false;
    return wanted;
  }
  const auto found = std::find(free_.begin(), free_.end(), true);
  if (found == free_.end()) return kNoSlot;
  *found = false;
  return static_cast<int>(found - free_.begin());
}

ContextPool::Waiter* ContextPool::FirstAccepting(int slot) const {
  const auto found = std::find_if(queue_.begin(), queue_.end(), [slot](const Waiter* w) { return w->Accepts(slot); });
  return found == queue_.end() ? nullptr : *found;
}

void ContextPool::Remove(const Waiter* waiter) { queue_.erase(std::find(queue_.begin(), queue_.end(), waiter)); }

bool ContextPool::AwaitAwake(const Waiter& waiter) {
  const Clock::time_point until = Clock::now() + kMaxAwakeWait;
  for (;;) {
    for (int check = 0; check < kChecksPerClockReading; ++check) {
      if (waiter.slot.load(std::memory_order_acquire) != kNoSlot) return true;
      PauseProcessor();
    }
    if (Clock::now() >= until) return false;
  }
}

}  // namespace brixa
