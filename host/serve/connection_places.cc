/*
 * Hands out a bounded number of places in arrival order and tracks idle connections by age. A
 * caller waits only while no place is free, because Release hands a place straight to the first in
 * the queue. Callbacks are moved out under the lock and run after it is dropped, so they may call
 * back into this class.
 */
#include "host/serve/connection_places.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace brixa::host {

bool ConnectionPlaces::Take(Callback granted) {
  MutexLock hold(lock_);
  if (open_ || free_ > 0) {
    // Once open, places are no longer counted.
    if (!open_) --free_;
    return true;
  }
  waiting_.push_back(std::move(granted));
  return false;
}

void ConnectionPlaces::Release() {
  Callback next;
  {
    MutexLock hold(lock_);
    if (waiting_.empty()) {
      if (!open_) ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

void ConnectionPlaces::OpenAll() {
  std::deque<Callback> waiting;
  {
    MutexLock hold(lock_);
    open_ = true;
    waiting.swap(waiting_);
  }
  for (Callback& granted : waiting) granted();
}

ConnectionPlaces::IdleKey ConnectionPlaces::MarkIdle(Closer close) {
  Closer oldest;
  IdleKey key;
  {
    MutexLock hold(lock_);
    // Keys only rise, so the map's first entry is the oldest.
    key = next_key_++;
    idle_.emplace(key, std::move(close));
    if (idle_.size() > idle_bound_) {
      oldest = std::move(idle_.begin()->second);
      idle_.erase(idle_.begin());
    }
  }
  if (oldest) oldest(nullptr);
  return key;
}

void ConnectionPlaces::Unmark(IdleKey key) {
  MutexLock hold(lock_);
  idle_.erase(key);
}

bool ConnectionPlaces::CloseOldest(std::size_t most, Callback then) {
  std::vector<Closer> oldest;
  {
    MutexLock hold(lock_);
    while (oldest.size() < most && !idle_.empty()) {
      oldest.push_back(std::move(idle_.begin()->second));
      idle_.erase(idle_.begin());
    }
  }
  if (oldest.empty()) return false;
  // The last of the closes to finish runs `then`.
  auto left = std::make_shared<std::atomic<std::size_t>>(oldest.size());
  auto after = std::make_shared<Callback>(std::move(then));
  for (Closer& close : oldest) {
    close([left, after] {
      // fetch_sub returns the count before it: with three closes they see 3, 2 and 1, and the one
      // that sees 1 runs the callback.
      if (left->fetch_sub(1) == 1 && *after) (*after)();
    });
  }
  return true;
}

std::size_t ConnectionPlaces::idle() const {
  MutexLock hold(lock_);
  return idle_.size();
}

std::size_t ConnectionPlaces::waiting() const {
  MutexLock hold(lock_);
  return waiting_.size();
}

}  // namespace brixa::host
