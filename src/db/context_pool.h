// ContextPool: which of the plug-in's connection contexts are free, and the
// statements that wait for one. Holding a slot is holding that context's
// query lock: the library sees one thread at a time on each context, and with
// one slot (the default pool) all statements of the process run one at a
// time, as a closed library expects.
//
// The waiting policy. Neither a plain mutex nor a strictly fair lock fits:
// with a plain mutex the thread that just ran a statement takes its context
// again and again while a woken waiter is still getting to it, so with many
// threads some requests wait hundreds of milliseconds; a strictly fair lock
// hands the context to a sleeping thread at every statement, and the context
// stands idle while that thread wakes (far longer when the machine is busy
// and the woken thread waits for a processor).
//
// So: a thread that finds no free slot joins one queue in order of arrival.
// A slot that is given back goes straight to the first waiter that can take
// it when that waiter is awake or has waited kMaxBargingWait; otherwise the
// slot is marked free and that waiter is woken to take it, and a running
// thread that asks first may take it instead (it barges), so that the
// context does not stand idle. A wait is thus bounded by kMaxBargingWait
// plus the statements of the waiters ahead of it. Only a waiter that arrives
// at an empty queue stays awake, for at most kMaxAwakeWait, checking its own
// flag (no system call, no yield); every other waiter parks on its own
// condition variable.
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
  static constexpr std::chrono::microseconds kMaxBargingWait{250};
  static constexpr std::chrono::microseconds kMaxAwakeWait{20};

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
  // Hands the slot to the first waiter that can take it, or marks it free
  // (and wakes that waiter), as the policy says.
  void Give(int slot);

 private:
  struct Waiter;

  // Under mutex_: a free slot that `wanted` accepts, taken; -1 for none.
  int TakeFree(int wanted);
  // Under mutex_: the first waiter that can take `slot`, or null.
  Waiter* FirstAccepting(int slot) const;
  void Remove(const Waiter* waiter);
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
