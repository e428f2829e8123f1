// Touches a guarded member without its mutex: the thread-safety check must
// refuse this file, which shows that the check is on.
#include "brixa/thread_annotations.h"

namespace brixa {

class Counter {
 public:
  void Add() { ++count_; }

 private:
  Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

void Use(Counter& counter) { counter.Add(); }

}  // namespace brixa
