#include "db/context_pool.h"

#include <algorithm>

namespace brixa {
namespace {

using Clock = std::chrono::steady_clock;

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
  explicit Waiter(int wanted_slot) : wanted(wanted_slot) {}
  bool Accepts(int slot) const { return wanted == kAnySlot || wanted == slot; }

  const int wanted;
  std::atomic<int> slot{kNoSlot};
  bool asleep = false;
  bool roused = false;  // woken without a slot, to stay awake at the head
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
  Waiter me(wanted);
  queue_.push_back(&me);
  bool awake = queue_.front() == &me;
  for (;;) {
    if (awake) {
      lock.unlock();
      if (AwaitAwake(me)) return me.slot.load(std::memory_order_acquire);
      lock.lock();
    }
    me.asleep = true;
    me.wake.wait(lock, [&me] { return me.slot.load(std::memory_order_relaxed) != kNoSlot || me.roused; });
    me.asleep = false;
    if (me.slot.load(std::memory_order_relaxed) != kNoSlot) return me.slot.load(std::memory_order_relaxed);
    me.roused = false;
    awake = true;
  }
}

void ContextPool::Give(int slot) {
  std::lock_guard<std::mutex> guard(mutex_);
  Waiter* waiter = RemoveFirstAccepting(slot);
  if (waiter == nullptr) {
    free_[static_cast<std::size_t>(slot)] = true;
    return;
  }
  const bool asleep = waiter->asleep;
  waiter->slot.store(slot, std::memory_order_release);
  if (asleep) waiter->wake.notify_one();
  WakeHead();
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

ContextPool::Waiter* ContextPool::RemoveFirstAccepting(int slot) {
  const auto found = std::find_if(queue_.begin(), queue_.end(), [slot](const Waiter* w) { return w->Accepts(slot); });
  if (found == queue_.end()) return nullptr;
  Waiter* waiter = *found;
  queue_.erase(found);
  return waiter;
}

void ContextPool::WakeHead() {
  if (queue_.empty()) return;
  Waiter* head = queue_.front();
  if (!head->asleep || head->roused) return;
  head->roused = true;
  head->wake.notify_one();
}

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
