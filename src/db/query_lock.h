// QueryLock: the lock that runs the statements of the process one at a
// time. Neither a plain mutex nor a strictly fair one fits: with a plain
// mutex the thread that just ran a statement takes the lock again and again
// while a woken waiter is still getting to it, so with many threads some
// requests wait hundreds of milliseconds; a strictly fair lock hands the
// lock to a sleeping thread at every statement, and the lock stands idle
// while that thread wakes.
//
// The policy here: waiters stay awake (yielding the processor between
// tries) and whoever tries first takes a free lock, until a waiter has waited
// kMaxBargingWait. Such a waiter is due: it draws a ticket, and while any
// ticket is out only the waiter whose ticket is served may take the lock,
// so due waiters take it in the order they came due, each at the unlock
// after its turn comes, awake, without an idle gap. A wait is bounded by
// kMaxBargingWait plus a statement for each waiter that came due before it.
// A waiter that has not got the lock after kMaxAwakeWait (a long statement
// ahead) sleeps in short naps between tries instead.
//
// Recursive: the thread that holds it may lock it again. Threads: any.
// Held through std::lock_guard<QueryLock>.
#ifndef BRIXA_DB_QUERY_LOCK_H_
#define BRIXA_DB_QUERY_LOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace brixa {

class QueryLock {
 public:
  static constexpr std::chrono::microseconds kMaxBargingWait{250};
  static constexpr std::chrono::milliseconds kMaxAwakeWait{2};
  static constexpr std::chrono::microseconds kNap{50};

  QueryLock() = default;
  QueryLock(const QueryLock&) = delete;
  QueryLock& operator=(const QueryLock&) = delete;

  // The standard's names, so that std::lock_guard holds it.
  void lock();
  void unlock();

 private:
  using Clock = std::chrono::steady_clock;

  static constexpr uint32_t kNoTicket = 0;

  // One try to take the lock: with no ticket, only while no ticket is out;
  // with one, only when it is served.
  bool TryTake(uint32_t ticket);
  // Waits as the policy says until the lock is taken.
  void WaitForTurn();

  std::mutex mutex_;
  std::atomic<uint32_t> nextTicket_{1};  // the ticket the next due waiter draws
  std::atomic<uint32_t> served_{1};      // the ticket whose turn it is
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // used by the owner only
};

}  // namespace brixa

#endif  // BRIXA_DB_QUERY_LOCK_H_
