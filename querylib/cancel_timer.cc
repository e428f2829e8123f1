#include "cancel_timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brixa::querylib {

// The timers armed, soonest first when the thread looks; few at a time (one
// per statement running with a limit), so a list is enough.
class CancelThread {
 public:
  void Arm(CancelTimer* timer) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) {
      std::thread(&CancelThread::Serve, this).detach();
      started_ = true;
    }
    armed_.push_back(timer);
    changed_.notify_one();
  }

  void Disarm(CancelTimer* timer) {
    std::unique_lock<std::mutex> lock(lock_);
    cancelled_.wait(lock, [&] { return firing_ != timer; });
    armed_.erase(std::remove(armed_.begin(), armed_.end(), timer), armed_.end());
  }

  bool Fired(const CancelTimer* timer) {
    std::lock_guard<std::mutex> guard(lock_);
    return timer->fired_;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      if (armed_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto soonest = std::min_element(armed_.begin(), armed_.end(), [](const CancelTimer* a, const CancelTimer* b) {
        return a->deadline_ < b->deadline_;
      });
      CancelTimer* timer = *soonest;
      // A copy: the timer may be disarmed and gone while the thread waits.
      const CancelTimer::Clock::time_point deadline = timer->deadline_;
      if (CancelTimer::Clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      armed_.erase(soonest);
      Fire(timer, lock);
    }
  }

  // The cancel runs outside the lock: it may block on the driver while other
  // timers are armed and disarmed.
  void Fire(CancelTimer* timer, std::unique_lock<std::mutex>& lock) {
    firing_ = timer;
    lock.unlock();
    timer->cancel_();
    lock.lock();
    timer->fired_ = true;
    firing_ = nullptr;
    cancelled_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;    // a timer was armed
  std::condition_variable cancelled_;  // a cancel ended
  std::vector<CancelTimer*> armed_;
  CancelTimer* firing_ = nullptr;
  bool started_ = false;
};

namespace {

// Never destroyed: its thread serves until the process ends.
CancelThread& Thread() {
  static CancelThread* thread = new CancelThread;
  return *thread;
}

}  // namespace

CancelTimer::CancelTimer(Clock::time_point deadline, std::function<void()> cancel)
    : deadline_(deadline), cancel_(std::move(cancel)) {
  Thread().Arm(this);
}

CancelTimer::~CancelTimer() { Thread().Disarm(this); }

bool CancelTimer::fired() const { return Thread().Fired(this); }

}  // namespace brixa::querylib
