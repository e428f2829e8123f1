// ContextPool: which of the plug-in's connection contexts are free, and the
// statements that wait for one. Holding a slot is holding that context's
// query lock: the library sees one thread at a time on each context, and with
// one slot (the default pool) all statements of the process run one at a
// time, as a closed library expects.
//
// The waiting policy. A thread that finds no free slot joins one queue in
// order of arrival, and a slot given back goes straight to the first waiter
// that can take it: nobody overtakes a waiter, so a wait is bounded by the
// statements of the waiters ahead of it. A waiter that arrives at an empty
// queue stays awake for at most kMaxAwakeWait, checking its own flag (no
// system call, no yield), so that a slot given back while a short statement
// ends passes on without a wake-up; every other waiter parks.
//
// Parking costs one system call on each side (Parker): a waiter sleeps on a
// parking place of its own, which the pool owns and lends (never the
// waiter's stack), so that the giver wakes it after letting go of its lock,
// and the woken thread runs at once instead of waiting for a lock. A late
// wake-up that reaches the next borrower of a place is harmless: each waits
// for its own flag.
//
// Threads: any. The slots are numbered from 0; slot 0 exists from the start.
#ifndef BRIXA_DB_CONTEXT_POOL_H_
#define BRIXA_DB_CONTEXT_POOL_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace brixa {

class ContextPool {
 public:
  static constexpr int kAnySlot = -1;
  static constexpr std::chrono::microseconds kMaxAwakeWait{5};

  ContextPool();
  ~ContextPool();
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  // Adds free slots up to `slots` in all; never shrinks.
  void Grow(int slots);
  int size() const;
  // The threads waiting for a slot now.
  int waiting() const;

  // Takes slot `wanted`, or any slot with kAnySlot, waiting as the policy
  // says while none of those is free.
  int Take(int wanted);
  // Hands the slot to the first waiter that can take it, or marks it free.
  void Give(int slot);

 private:
  struct Place;

  // Under mutex_: a free slot that `wanted` accepts, taken; -1 for none.
  int TakeFree(int wanted);
  // Under mutex_: the place of the first waiter that accepts `slot`, taken
  // out of the queue, or null.
  Place* RemoveFirstAccepting(int slot);
  // Under mutex_: a parking place for a new waiter, lent until the waiter
  // sets it idle again (without mutex_).
  Place* Borrow(int wanted);
  // Waits on the place until a slot is handed to it.
  static int Await(Place* place, bool awake_first);

  mutable std::mutex mutex_;
  std::vector<bool> free_;                     // by slot, under mutex_
  std::vector<Place*> queue_;                  // in order of arrival, under mutex_
  std::vector<std::unique_ptr<Place>> places_;  // every place made so far, under mutex_
};

// Holds a slot of a pool for its lifetime.
class ContextLease {
 public:
  ContextLease(ContextPool& pool, int wanted) : pool_(pool), slot_(pool.Take(wanted)) {}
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
