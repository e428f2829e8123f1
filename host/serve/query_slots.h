// The query slots of brixa-host serve: --threads threads of their own that
// run the work handed to them (a route that calls the plug-in), in the
// order it came. The event loops hand work over and go on; a slot that has
// nothing to do parks on a condition variable.
//
// A job must not throw: the slots catch nothing, so an exception that
// escapes a job ends the process (as any escaped exception would); the
// engine's jobs catch everything themselves.
//
// Threading: Post from any thread; Stop (or the destructor) runs the jobs
// already posted, then joins the threads.
#ifndef BRIXA_HOST_SERVE_QUERY_SLOTS_H_
#define BRIXA_HOST_SERVE_QUERY_SLOTS_H_

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "brixa/thread_annotations.h"

namespace brixa::host {

// The slots serve runs: --threads when given (above 0), else the pool's
// size in force, so that each connection context has one slot to keep it
// busy and no slot only waits for a context.
int SlotsInForce(int threads_option, int poolsize);
// The event loops serve runs: --io-threads when given (above 0), else as
// many as the slots and at least two: a loop's work for a request (its
// read, the reply's write through the TCP stack) is about what a slot's
// plug-in call takes, so fewer loops than slots leave slots waiting.
int LoopsInForce(int io_threads_option, int slots);

class QuerySlots {
 public:
  explicit QuerySlots(int count);
  ~QuerySlots() { Stop(); }
  QuerySlots(const QuerySlots&) = delete;
  QuerySlots& operator=(const QuerySlots&) = delete;

  void Post(std::function<void()> job);
  void Stop();

 private:
  void Serve();

  Mutex lock_;
  CondVar posted_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_QUERY_SLOTS_H_
