#include "cancel_timer.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "brixa/thread_annotations.h"

namespace brixa::querylib {

// The timers armed, soonest first when the thread looks; few at a time (one
// per statement running with a limit), so a list is enough.
class CancelThread {
 public:
  void Arm(CancelTimer* timer) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    if (!started_) {
      std::thread(&CancelThread::Serve, this).detach();
      started_ = true;
    }
    armed_.push_back(timer);
    changed_.NotifyOne();
  }

  void Disarm(CancelTimer* timer) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    while (firing_ == timer) cancelled_.Wait(lock_);
    armed_.erase(std::remove(armed_.begin(), armed_.end(), timer), armed_.end());
  }

  bool Fired(const CancelTimer* timer) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    return timer->fired_;
  }

 private:
  void Serve() EXCLUDES(lock_) {
    MutexLock guard(lock_);
    for (;;) {
      if (armed_.empty()) {
        changed_.Wait(lock_);
        continue;
      }
      const auto soonest = std::min_element(armed_.begin(), armed_.end(), [](const CancelTimer* a, const CancelTimer* b) {
        return a->deadline_ < b->deadline_;
      });
      CancelTimer* timer = *soonest;
      // A copy: the timer may be disarmed and gone while the thread waits.
      const CancelTimer::Clock::time_point deadline = timer->deadline_;
      if (CancelTimer::Clock::now() < deadline) {
        changed_.WaitUntil(lock_, deadline);
        continue;
      }
      armed_.erase(soonest);
      Fire(timer);
    }
  }

  // The cancel runs outside the lock: it may block on the driver while other
  // timers are armed and disarmed.
  void Fire(CancelTimer* timer) REQUIRES(lock_) {
    firing_ = timer;
    lock_.Unlock();
    timer->cancel_();
    lock_.Lock();
    timer->fired_ = true;
    firing_ = nullptr;
    cancelled_.NotifyAll();
  }

  Mutex lock_;
  CondVar changed_;    // a timer was armed
  CondVar cancelled_;  // a cancel ended
  std::vector<CancelTimer*> armed_ GUARDED_BY(lock_);
  CancelTimer* firing_ GUARDED_BY(lock_) = nullptr;
  bool started_ GUARDED_BY(lock_) = false;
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
