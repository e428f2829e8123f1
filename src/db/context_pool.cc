#include "db/context_pool.h"

#include <algorithm>

#include "platform/platform.h"

namespace brixa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNoSlot = -1;
// Checks between two readings of the clock while spinning.
constexpr int kChecksPerClockReading = 32;

// Tells the processor that this is a wait loop, which saves power and
// leaves the core's resources to a sibling thread.
inline void PauseProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// A parking place, owned by the pool and lent to one waiter at a time.
// `since`, `lent` and `spinning` are under the pool's mutex_; `slot` is
// written under mutex_ by a giver that hands a slot over, and also read by
// the waiter while it spins.
struct ContextPool::Place {
  Clock::time_point since;
  bool lent = false;
  bool spinning = false;  // the awake waiter, running and watching `slot`
  std::atomic<int> slot{kNoSlot};
  Parker parker;
};

ContextPool::ContextPool() : free_{0} {}

ContextPool::~ContextPool() = default;

void ContextPool::Grow(int slots) {
  int first_new = 0;
  {
    MutexLock lock(mutex_);
    first_new = size_;
    size_ = std::max(size_, slots);
  }
  for (int slot = first_new; slot < slots; ++slot) Give(slot);
}

int ContextPool::size() const {
  MutexLock lock(mutex_);
  return size_;
}

int ContextPool::waiting() const {
  MutexLock lock(mutex_);
  return static_cast<int>(queue_.size());
}

int ContextPool::Take() {
  MutexLock lock(mutex_);
  const int free_slot = TakeFree();
  if (free_slot != kNoSlot) return free_slot;
  Place* place = Borrow();
  queue_.push_back(place);
  Place* next = nullptr;
  const int slot = Await(place, &next);
  lock.Unlock();
  if (next != nullptr) next->parker.Unpark();
  return slot;
}

// The clock is read only while someone waits and no waiter spins.
bool ContextPool::HandsOffTo(const Place* first) const {
  return (awake_ == first && first->spinning) || Clock::now() - first->since >= kHandOffAfter;
}

void ContextPool::Give(int slot) {
  Place* wake = nullptr;
  {
    MutexLock lock(mutex_);
    if (!queue_.empty() && HandsOffTo(queue_.front())) {
      wake = queue_.front();
      queue_.pop_front();
      if (awake_ == wake) awake_ = nullptr;
      wake->spinning = false;
      wake->slot.store(slot, std::memory_order_release);
    } else {
      free_.push_back(slot);
      wake = WakeFirst();
    }
  }
  if (wake != nullptr) wake->parker.Unpark();
}

int ContextPool::TakeFree() {
  if (free_.empty()) return kNoSlot;
  const int slot = free_.back();
  free_.pop_back();
  return slot;
}

ContextPool::Place* ContextPool::Borrow() {
  const auto idle = std::find_if(places_.begin(), places_.end(), [](const std::unique_ptr<Place>& p) { return !p->lent; });
  Place* place = idle != places_.end() ? idle->get() : places_.emplace_back(std::make_unique<Place>()).get();
  place->lent = true;
  place->since = Clock::now();
  place->slot.store(kNoSlot, std::memory_order_relaxed);
  return place;
}

// A waiter that is awake (the first arrival at an empty queue, or a woken
// one that lost the free slot to a running thread) spins for a while, and
// the next slot given back is handed to it: a thread that is running gets
// the context at once, without a system call on either side. A waiter served
// while more slots are free tells the next one to compete.
int ContextPool::Await(Place* place, Place** next) {
  if (queue_.size() == 1 && awake_ == nullptr) {
    awake_ = place;
    place->spinning = true;
  }
  for (;;) {
    const int slot = Claim(place);
    if (slot != kNoSlot) {
      place->lent = false;
      *next = WakeFirst();
      return slot;
    }
    const bool spin = place->spinning;
    mutex_.Unlock();
    if (spin) {
      SpinAwhile(place);
    } else {
      place->parker.Park();
    }
    mutex_.Lock();
    if (spin && place->slot.load(std::memory_order_relaxed) == kNoSlot) {
      place->spinning = false;
      awake_ = nullptr;
    }
  }
}

// A woken waiter that finds no free slot stays the awake one and spins.
int ContextPool::Claim(Place* place) {
  int slot = place->slot.load(std::memory_order_relaxed);
  if (slot != kNoSlot || awake_ != place || place->spinning) return slot;
  slot = TakeFree();
  if (slot == kNoSlot) {
    place->spinning = true;
    return kNoSlot;
  }
  awake_ = nullptr;
  queue_.erase(std::find(queue_.begin(), queue_.end(), place));
  return slot;
}

ContextPool::Place* ContextPool::WakeFirst() {
  if (free_.empty() || queue_.empty() || awake_ != nullptr) return nullptr;
  awake_ = queue_.front();
  return awake_;
}

void ContextPool::SpinAwhile(const Place* place) {
  const Clock::time_point until = Clock::now() + kAwakeSpin;
  do {
    for (int check = 0; check < kChecksPerClockReading; ++check) {
      if (place->slot.load(std::memory_order_acquire) != kNoSlot) return;
      PauseProcessor();
    }
  } while (Clock::now() < until);
}

}  // namespace brixa
