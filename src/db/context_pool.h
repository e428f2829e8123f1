// ContextPool: which of the plug-in's connection contexts are free, and the
// statements that wait for one. Holding a slot is holding that context's
// query lock: the library sees one thread at a time on each context, and with
// one slot (the default pool) all statements of the process run one at a
// time, as a closed library expects.
//
// The waiting policy. A thread that finds no free slot joins one queue in
// order of arrival, and a slot that is given back goes straight to the first
// waiter that can take it: nobody overtakes a waiter, so a wait is bounded by
// the statements of the waiters ahead of it. Only the waiter at the head of
// the queue stays awake, for at most kMaxAwakeWait, checking its own flag
// (no system call, no yield), so that a slot given back while a short
// statement ends passes on without a wake-up; every other waiter parks on its
// own condition variable until its slot is handed to it. When a slot is
// handed on, the waiter that is now at the head is woken to stay awake in
// turn.
//
// Threads: any. The slots are numbered from 0; slot 0 exists from the start.
#ifndef BRIXA_DB_CONTEXT_POOL_H_
#define BRIXA_DB_CONTEXT_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace brixa {

class ContextPool {
 public:
  static constexpr int kAnySlot = -1;
  static constexpr std::chrono::microseconds kMaxAwakeWait{50};

  ContextPool();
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
  struct Waiter;

  // Under mutex_: a free slot that `wanted` accepts, taken; -1 for none.
  int TakeFree(int wanted);
  // Under mutex_: the waiter removed from the queue, or null.
  Waiter* RemoveFirstAccepting(int slot);
  // Under mutex_: wakes the head of the queue, when it sleeps, to stay awake.
  void WakeHead();
  // Without mutex_: waits awake for at most kMaxAwakeWait; true when the slot came.
  static bool AwaitAwake(const Waiter& waiter);

  mutable std::mutex mutex_;
  std::vector<bool> free_;       // by slot, under mutex_
  std::vector<Waiter*> queue_;   // in order of arrival, under mutex_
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
