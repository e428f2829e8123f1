/*
 * Takes the mutex by try_lock alone, never blocking in it; two ticket counters decide who may try.
 */
#include "db/query_lock.h"

namespace brixa {

void QueryLock::lock() {
  const std::thread::id me = std::this_thread::get_id();
  // Relaxed is enough, as no other thread stores this id.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  if (!TryTake(kNoTicket)) WaitForTurn();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

void QueryLock::unlock() {
  if (--depth_ > 0) return;
  // Cleared before the mutex is freed, or it could erase the next holder's id.
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool QueryLock::TryTake(uint32_t ticket) {
  const uint32_t served = served_.load(std::memory_order_acquire);
  // Equal counters mean no ticket is out; at served_ 1 and nextTicket_ 2, only ticket 1 may try.
  if (ticket == kNoTicket ? served != nextTicket_.load(std::memory_order_acquire) : served != ticket) return false;
  return mutex_.try_lock();
}

void QueryLock::WaitForTurn() {
  const Clock::time_point start = Clock::now();
  uint32_t ticket = kNoTicket;
  for (;;) {
    if (TryTake(ticket)) break;
    const Clock::duration waited = Clock::now() - start;
    if (ticket == kNoTicket && waited >= kMaxBargingWait) ticket = nextTicket_.fetch_add(1, std::memory_order_acq_rel);
    if (waited < kMaxAwakeWait) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kNap);
    }
  }
  // Passes the turn on; otherwise later tickets and newcomers would stay shut out.
  if (ticket != kNoTicket) served_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace brixa
