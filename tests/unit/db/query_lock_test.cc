// The query lock under threads: one holder at a time, recursion, and every
// waiter served while one thread takes the lock again and again (the
// waiters then come due and take their turns by priority).
#include "db/query_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "db_test.h"

namespace brixa {
namespace {

using std::chrono::microseconds;

// Threads take the lock over and over; a plain counter and a count of the
// threads inside show whether two ever held it at once.
TEST(QueryLockTest, OneHolderAtATimeAndEveryThreadGetsItsTurns) {
  QueryLock lock;
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  testing::RunTogether(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      std::lock_guard<QueryLock> guard(lock);
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      ++counter;
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(QueryLockTest, TheHolderMayLockAgainAndOthersWaitUntilTheLastUnlock) {
  QueryLock lock;
  lock.lock();
  lock.lock();
  std::atomic<bool> otherGotIt{false};
  std::thread other([&] {
    std::lock_guard<QueryLock> guard(lock);
    otherGotIt = true;
  });
  lock.unlock();
  EXPECT_FALSE(otherGotIt.load());  // still held once
  lock.unlock();
  other.join();
  EXPECT_TRUE(otherGotIt.load());
}

// One thread holds the lock for a while and takes it again at once, as the
// thread of a running statement does; the others must each get their turns
// while it goes on.
TEST(QueryLockTest, WaitersAreServedWhileOneThreadTakesTheLockAgainAndAgain) {
  QueryLock lock;
  constexpr int kWaiters = 6;
  constexpr int kTurns = 20;
  std::atomic<int> waitersDone{0};
  std::thread hog([&] {
    while (waitersDone.load() < kWaiters) {
      std::lock_guard<QueryLock> guard(lock);
      std::this_thread::sleep_for(microseconds(100));
    }
  });
  testing::RunTogether(kWaiters, [&](int) {
    for (int turn = 0; turn < kTurns; ++turn) std::lock_guard<QueryLock> guard(lock);
    waitersDone.fetch_add(1);
  });
  hog.join();
  EXPECT_EQ(waitersDone.load(), kWaiters);
}

}  // namespace
}  // namespace brixa
