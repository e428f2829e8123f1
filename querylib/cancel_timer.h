// Cancels a statement at its deadline from a thread of its own, for drivers
// that take no time limit of their own (the SQLite ODBC driver ignores
// SQL_ATTR_QUERY_TIMEOUT): one thread of the library, started by the first
// timer and kept for the life of the process, serves every timer armed.
#ifndef BRIXA_QUERYLIB_CANCEL_TIMER_H_
#define BRIXA_QUERYLIB_CANCEL_TIMER_H_

#include <chrono>
#include <functional>

namespace brixa::querylib {

class CancelTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // Calls `cancel` on the timer thread once `deadline` has passed, unless
  // the timer is destroyed first.
  CancelTimer(Clock::time_point deadline, std::function<void()> cancel);
  // Disarms the timer; waits while its cancel runs, so that nothing the
  // cancel touches goes away under it.
  ~CancelTimer();
  CancelTimer(const CancelTimer&) = delete;
  CancelTimer& operator=(const CancelTimer&) = delete;

  // Whether the cancel was called. Read after the work it cancels ended.
  bool fired() const;

 private:
  friend class CancelThread;

  const Clock::time_point deadline_;
  const std::function<void()> cancel_;
  bool fired_ = false;  // guarded by the timer thread's lock
};

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_CANCEL_TIMER_H_
