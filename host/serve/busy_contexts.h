// The queries that brixa-host serve has with its plug-in now, held against
// the plug-in's connection contexts: whether every context is busy with a
// statement that is still under its time limit. Readiness asks it when its
// probe waits, so that a node whose contexts are all busy stays ready.
//
// Threading: every method from any thread.
#ifndef BRIXA_HOST_SERVE_BUSY_CONTEXTS_H_
#define BRIXA_HOST_SERVE_BUSY_CONTEXTS_H_

#include <chrono>
#include <cstdint>
#include <set>

#include "brixa/thread_annotations.h"

namespace brixa::host {

class BusyContexts {
 public:
  using Clock = std::chrono::steady_clock;

  // `contexts`: db poolsize; `timeout_s`: db timeout, 0 for no limit.
  BusyContexts(int32_t contexts, int32_t timeout_s);

  // One query with the plug-in, from its construction to its destruction.
  class Query {
   public:
    explicit Query(BusyContexts& busy);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

   private:
    BusyContexts& busy_;
    std::multiset<Clock::time_point>::iterator started_;
  };

  // At least one query per context, the oldest within the time a query may
  // take: its two statements (the template's look-up and its own) under
  // the time limit each, and a second for the cancel to come back. With no
  // time limit, every query is taken to be under it.
  bool AllBusy() const;

 private:
  const std::size_t contexts_;
  const Clock::duration longest_;  // zero: no limit
  mutable Mutex lock_;
  std::multiset<Clock::time_point> started_ GUARDED_BY(lock_);
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_BUSY_CONTEXTS_H_
