// Who serve reads: the places of --connections, each held by a connection
// from the first byte of a request to the end of its reply and given in the
// order the first bytes arrived; and the idle connections (a silent new
// one, or one kept alive between requests), which hold no place, of which
// the oldest is closed beyond --idle-connections or when the process runs
// out of descriptors. So silent connections cost a socket and wait for
// nobody, and the places bound the memory of requests.
//
// Threading: every call from any thread; callbacks run outside the lock, on
// the calling thread (a connection's callbacks post to its own loop).
#ifndef BRIXA_HOST_SERVE_CONNECTION_PLACES_H_
#define BRIXA_HOST_SERVE_CONNECTION_PLACES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "brixa/thread_annotations.h"

namespace brixa::host {

class ConnectionPlaces {
 public:
  using Callback = std::function<void()>;
  // Closes an idle connection, then runs `then` (when not empty).
  using Closer = std::function<void(Callback then)>;
  using IdleKey = std::uint64_t;

  ConnectionPlaces(int places, std::size_t idle_bound) : free_(places), idle_bound_(idle_bound) {}

  // True when a place was free and is now the caller's; else `granted` runs
  // once a place is given to it, in order of the calls.
  bool Take(Callback granted);
  // A place is free again: the longest waiting caller gets it.
  void Release();
  // The server stops: every waiting caller gets a place, and every later
  // Take succeeds at once.
  void OpenAll();

  // A connection became idle; `close` closes it. Beyond the bound the
  // oldest idle connection is closed.
  IdleKey MarkIdle(Closer close);
  // It is no longer idle (its first byte came, or it ended); a key already
  // closed is ignored.
  void Unmark(IdleKey key);
  // Closes the `most` oldest idle connections (fewer when fewer are idle)
  // and then, once each is closed, runs `then`; false (and nothing runs)
  // when none is idle.
  bool CloseOldest(std::size_t most, Callback then);

  std::size_t idle() const;
  std::size_t waiting() const;

 private:
  mutable Mutex lock_;
  int free_ GUARDED_BY(lock_);
  bool open_ GUARDED_BY(lock_) = false;
  std::deque<Callback> waiting_ GUARDED_BY(lock_);
  const std::size_t idle_bound_;
  std::map<IdleKey, Closer> idle_ GUARDED_BY(lock_);  // oldest first
  IdleKey next_key_ GUARDED_BY(lock_) = 0;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_CONNECTION_PLACES_H_
