// Clang's thread-safety annotations, and a mutex that carries them.
//
// Under clang with -Wthread-safety the compiler checks that data marked
// GUARDED_BY(mu) is touched only while mu is held, and that functions marked
// REQUIRES(mu) are called only so. Other compilers see empty macros.
// std::mutex of libstdc++ carries no annotations, so annotated code locks a
// brixa::Mutex through a brixa::MutexLock.
#ifndef BRIXA_THREAD_ANNOTATIONS_H_
#define BRIXA_THREAD_ANNOTATIONS_H_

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
#define RETURN_CAPABILITY(x) BRIXA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS BRIXA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace brixa {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // For std::condition_variable_any and std::unique_lock.
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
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

}  // namespace brixa

#endif  // BRIXA_THREAD_ANNOTATIONS_H_
