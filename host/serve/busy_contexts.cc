/*
 * Each query's start time stays in an ordered set while the query lives, so the size counts
 * queries and the first entry is the oldest.
 */
#include "host/serve/busy_contexts.h"

namespace brixa::host {

// A limit of 30 s gives 61 s. Fewer than one context counts as one.
BusyContexts::BusyContexts(int32_t contexts, int32_t timeout_s)
    : contexts_(static_cast<std::size_t>(contexts < 1 ? 1 : contexts)),
      longest_(timeout_s > 0 ? std::chrono::seconds(2 * int64_t{timeout_s} + 1) : Clock::duration::zero()) {}

BusyContexts::Query::Query(BusyContexts& busy) : busy_(busy) {
  MutexLock guard(busy_.lock_);
  started_ = busy_.started_.insert(Clock::now());
}

BusyContexts::Query::~Query() {
  MutexLock guard(busy_.lock_);
  busy_.started_.erase(started_);
}

bool BusyContexts::AllBusy() const {
  MutexLock guard(lock_);
  if (started_.size() < contexts_) return false;
  return longest_ == Clock::duration::zero() || Clock::now() - *started_.begin() < longest_;
}

}  // namespace brixa::host
