// Clang's thread-safety annotations, and a mutex and condition variable that
// carry them.
//
// Under clang with -Wthread-safety the compiler checks that data marked
// GUARDED_BY(mu) is touched only while mu is held, that functions marked
// REQUIRES(mu) are called only so, and that every lock taken in a function
// is let go of on each way out of it (tests/thread_safety/check.py runs the
// analysis over every unit that includes this header). Other compilers see
// empty macros. std::mutex of libstdc++ carries no annotations, so annotated
// code locks a brixa::Mutex through a brixa::MutexLock and waits on a
// brixa::CondVar.
//
// NO_THREAD_SAFETY_ANALYSIS turns the check off for one function; each use
// says beside it why the analysis cannot follow that function.
//
// The header includes the standard library only, so the plug-in's layers
// (src/), the query library and the programs may all use it.
#ifndef BRIXA_THREAD_ANNOTATIONS_H_
#define BRIXA_THREAD_ANNOTATIONS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define BRIXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BRIXA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BRIXA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BRIXA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BRIXA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) BRIXA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) BRIXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) BRIXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) BRIXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BRIXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BRIXA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS BRIXA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace brixa {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // True when the mutex was free and is now held.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its lifetime; Unlock and Lock let it go and take it
// again in between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over a Mutex that the caller holds: each wait lets
// go of it while parked and holds it again when it returns. Waits may end
// without a notification, so callers test their condition in a loop.
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();
  }
  // Also returns once `deadline` has passed.
  void WaitUntil(Mutex& mutex, Clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    changed_.wait_until(held, deadline);
    held.release();
  }
  void NotifyOne() { changed_.notify_one(); }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace brixa

#endif  // BRIXA_THREAD_ANNOTATIONS_H_
