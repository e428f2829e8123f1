/*
 * Runs posted jobs on a fixed set of threads that share one queue under one lock: Post appends and
 * wakes one thread, each Serve loop takes from the front, and Stop wakes and joins them.
 */
#include "host/serve/query_slots.h"

#include <algorithm>

namespace brixa::host {

int SlotsInForce(int threads_option, int poolsize) { return threads_option > 0 ? threads_option : poolsize; }

int LoopsInForce(int io_threads_option, int slots) {
  return io_threads_option > 0 ? io_threads_option : std::max(2, slots);
}

QuerySlots::QuerySlots(int count) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Serve(); });
}

void QuerySlots::Post(std::function<void()> job) {
  {
    MutexLock hold(lock_);
    jobs_.push_back(std::move(job));
  }
  posted_.NotifyOne();
}

void QuerySlots::Stop() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  posted_.NotifyAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void QuerySlots::Serve() {
  while (true) {
    std::function<void()> job;
    {
      MutexLock hold(lock_);
      while (!stopping_ && jobs_.empty()) posted_.Wait(lock_);
      // Tests the queue, not stopping_: a stop with three jobs left still runs those three.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so a long job holds up neither Post nor the other slots.
    job();
  }
}

}  // namespace brixa::host
