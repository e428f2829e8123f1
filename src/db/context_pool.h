// ContextPool: which of the plug-in's connection contexts are free, and the
// statements that wait for one. Holding a slot is holding that context's
// query lock: the library sees one thread at a time on each context, and with
// one slot (the default pool) all statements of the process run one at a
// time, as a closed library expects.
//
// The waiting policy keeps every context busy while anyone wants it, with
// barging as in Go's sync.Mutex and WebKit's WTF::Lock, and a bound on every
// wait:
// - A free slot goes to whoever asks first: a running thread takes it
//   without waiting (typically its own next statement).
// - Waiters queue in order of arrival. At most one of them, the first, is
//   awake: the first arrival at an empty queue, or the first waiter woken
//   when a slot was freed. An awake waiter that finds no free slot spins for
//   at most kAwakeSpin, and the next slot given back is handed to it
//   directly, so a context passes to a running thread without a system call
//   on either side and never waits for a thread to wake up; after the spin
//   it parks again, keeping its place.
// - A slot given back while no waiter is awake is free, and the first
//   waiter is woken to compete for it.
// - The first waiter, once it has waited kHandOffAfter, is handed the next
//   slot given back directly, whatever runs: a wait is bounded by about
//   kHandOffAfter plus the statements of the waiters ahead.
// Parking costs one system call on each side (Parker), and none when the
// woken thread is still awake. A waiter sleeps on a parking place that the
// pool owns and lends (never the waiter's stack), so the giver can wake it
// after letting go of the pool's lock; a late wake-up that reaches the next
// borrower of a place is harmless, since each checks its own state.
//
// Threads: any. The slots are numbered from 0; slot 0 exists from the start.
#ifndef BRIXA_DB_CONTEXT_POOL_H_
#define BRIXA_DB_CONTEXT_POOL_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "brixa/thread_annotations.h"

namespace brixa {

class ContextPool {
 public:
  static constexpr std::chrono::microseconds kHandOffAfter{1000};
  static constexpr std::chrono::microseconds kAwakeSpin{10};

  ContextPool();
  ~ContextPool();
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  // Adds free slots up to `slots` in all; never shrinks.
  void Grow(int slots) EXCLUDES(mutex_);
  int size() const EXCLUDES(mutex_);
  // The threads waiting for a slot now.
  int waiting() const EXCLUDES(mutex_);

  // Takes a slot, waiting as the policy says while none is free.
  int Take() EXCLUDES(mutex_);
  // Hands the slot to the first waiter when that is the awake one and
  // spinning, or has waited kHandOffAfter; else frees it, waking the first
  // waiter unless one is awake.
  void Give(int slot) EXCLUDES(mutex_);

 private:
  struct Place;

  // A free slot, taken; -1 for none.
  int TakeFree() REQUIRES(mutex_);
  // A parking place for a new waiter, lent until the waiter is served.
  Place* Borrow() REQUIRES(mutex_);
  // Waits in the queue until the place is served, letting go of mutex_
  // while it spins or sleeps; returns its slot, and in *next a waiter for
  // the caller to unpark after letting go of mutex_.
  int Await(Place* place, Place** next) REQUIRES(mutex_);
  // The slot handed to the place, or, when it was woken to compete, a free
  // one (the place then leaves the queue); -1 for none.
  int Claim(Place* place) REQUIRES(mutex_);
  // The first waiter, now the awake one, when a slot is free and no waiter
  // is awake; null otherwise. The caller unparks it after letting go of the
  // lock.
  Place* WakeFirst() REQUIRES(mutex_);
  // Whether a slot given back goes to the first waiter directly: it is the
  // awake one and spinning, or it has waited kHandOffAfter.
  bool HandsOffTo(const Place* first) const REQUIRES(mutex_);
  // Spins for at most kAwakeSpin until a slot is handed to the place.
  static void SpinAwhile(const Place* place);

  mutable Mutex mutex_;
  std::vector<int> free_ GUARDED_BY(mutex_);     // free slots, the last given back at the end
  int size_ GUARDED_BY(mutex_) = 1;
  std::deque<Place*> queue_ GUARDED_BY(mutex_);  // in order of arrival
  // The awake waiter, which is the first one, or null: while it is set,
  // giving a slot back wakes nobody.
  Place* awake_ GUARDED_BY(mutex_) = nullptr;
  std::vector<std::unique_ptr<Place>> places_ GUARDED_BY(mutex_);  // every place made so far
};

// Holds a slot of a pool for its lifetime.
class ContextLease {
 public:
  explicit ContextLease(ContextPool& pool) : pool_(pool), slot_(pool.Take()) {}
  ~ContextLease() { pool_.Give(slot_); }
  ContextLease(const ContextLease&) = delete;
  ContextLease& operator=(const ContextLease&) = delete;
  int slot() const { return slot_; }

 private:
  ContextPool& pool_;
  const int slot_;
};

}  // namespace brixa

#endif  // BRIXA_DB_CONTEXT_POOL_H_
