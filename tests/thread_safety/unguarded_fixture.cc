// Faults in locking that the thread-safety check must refuse, one per
// function; each line that must be refused says so, with the text of its
// error. check.py compiles this file with the flags of an annotated unit.
#include "brixa/thread_annotations.h"

namespace brixa {

class Counter {
 public:
  void AddUnlocked() { ++count_; }  // refused: writing variable 'count_' requires holding mutex 'mutex_' exclusively
  int ReadUnlocked() const { return count_; }  // refused: reading variable 'count_' requires holding mutex 'mutex_'
  void CallUnlocked() { AddLocked(); }  // refused: calling function 'AddLocked' requires holding mutex 'mutex_'
  void WaitUnlocked() { changed_.Wait(mutex_); }  // refused: calling function 'Wait' requires holding mutex 'mutex_'
  void KeepLocked() {
    mutex_.Lock();
  }  // refused: mutex 'mutex_' is still held at the end of function
  void CallExcludedWhileLocked() {
    MutexLock hold(mutex_);
    Excluded();  // refused: cannot call function 'Excluded' while mutex 'mutex_' is held
  }
  void WriteAfterScope() {
    {
      MutexLock hold(mutex_);
    }
    ++count_;  // refused: writing variable 'count_' requires holding mutex 'mutex_' exclusively
  }
  void DereferenceUnlocked() { *total_ = 1; }  // refused: writing the value pointed to by 'total_' requires holding mutex 'mutex_' exclusively

 private:
  void AddLocked() REQUIRES(mutex_) { ++count_; }
  void Excluded() EXCLUDES(mutex_) {}

  mutable Mutex mutex_;
  CondVar changed_;
  int count_ GUARDED_BY(mutex_) = 0;
  int* total_ PT_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace brixa
