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

// A parking place, owned by the pool and lent to one waiter at a time.
// `wanted` is under the pool's mutex_; `slot` is set by the giver and read by
// the waiter; `lent` is set under mutex_ and cleared by the waiter when it is
// done with the place.
struct ContextPool::Place {
  bool Accepts(int offered) const { return wanted == kAnySlot || wanted == offered; }

  std::atomic<bool> lent{false};
  int wanted = kAnySlot;
  std::atomic<int> slot{kNoSlot};
  Parker parker;
};

ContextPool::ContextPool() : free_(1, true) {}

ContextPool::~ContextPool() = default;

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
  Place* place = nullptr;
  bool awake_first = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const int free_slot = TakeFree(wanted);
    if (free_slot != kNoSlot) return free_slot;
    place = Borrow(wanted);
    awake_first = queue_.empty();
    queue_.push_back(place);
  }
  const int slot = Await(place, awake_first);
  place->lent.store(false, std::memory_order_release);
  return slot;
}

// The wake-up comes after the lock is let go: the place outlives the waiter's
// use of it, so the waiter may have gone on already.
void ContextPool::Give(int slot) {
  Place* place = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    place = RemoveFirstAccepting(slot);
    if (place == nullptr) {
      free_[static_cast<std::size_t>(slot)] = true;
      return;
    }
  }
  place->slot.store(slot, std::memory_order_release);
  place->parker.Unpark();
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

ContextPool::Place* ContextPool::RemoveFirstAccepting(int slot) {
  const auto found = std::find_if(queue_.begin(), queue_.end(), [slot](const Place* p) { return p->Accepts(slot); });
  if (found == queue_.end()) return nullptr;
  Place* place = *found;
  queue_.erase(found);
  return place;
}

ContextPool::Place* ContextPool::Borrow(int wanted) {
  const auto idle = std::find_if(places_.begin(), places_.end(),
                                 [](const std::unique_ptr<Place>& p) { return !p->lent.load(std::memory_order_acquire); });
  Place* place = idle != places_.end() ? idle->get() : places_.emplace_back(std::make_unique<Place>()).get();
  place->lent.store(true, std::memory_order_relaxed);
  place->wanted = wanted;
  place->slot.store(kNoSlot, std::memory_order_relaxed);
  return place;
}

int ContextPool::Await(Place* place, bool awake_first) {
  if (awake_first) {
    const Clock::time_point until = Clock::now() + kMaxAwakeWait;
    do {
      for (int check = 0; check < kChecksPerClockReading; ++check) {
        const int slot = place->slot.load(std::memory_order_acquire);
        if (slot != kNoSlot) return slot;
        PauseProcessor();
      }
    } while (Clock::now() < until);
  }
  for (;;) {
    const int slot = place->slot.load(std::memory_order_acquire);
    if (slot != kNoSlot) return slot;
    place->parker.Park();
  }
}

}  // namespace brixa
