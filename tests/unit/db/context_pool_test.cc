// The context pool under threads: one holder per slot, every thread served,
// waiters served in order of arrival, a waiter past the hand-off threshold
// served next, and slots added while threads wait.
#include "db/context_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db_test.h"

namespace brixa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Waits until `count` threads are queued in the pool.
void AwaitWaiters(const ContextPool& pool, int count) {
  while (pool.waiting() < count) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Threads take slots over and over; a count of holders per slot shows
// whether two ever held one at once, and the plain counters whether every
// turn happened.
void ExpectOneHolderPerSlotAndEveryTurn(int slots) {
  ContextPool pool;
  pool.Grow(slots);
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<long> turns(static_cast<std::size_t>(slots), 0);
  std::vector<std::atomic<int>> holders(static_cast<std::size_t>(slots));
  std::atomic<int> overlaps{0};
  std::atomic<int> most_held{0};
  std::atomic<int> held{0};
  testing::RunTogether(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      ContextLease lease(pool);
      const std::size_t slot = static_cast<std::size_t>(lease.slot());
      if (holders[slot].fetch_add(1) != 0) overlaps.fetch_add(1);
      const int now = held.fetch_add(1) + 1;
      int most = most_held.load();
      while (now > most && !most_held.compare_exchange_weak(most, now)) {
      }
      ++turns[slot];
      held.fetch_sub(1);
      holders[slot].fetch_sub(1);
    }
  });
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_LE(most_held.load(), slots);
  long total = 0;
  for (long count : turns) total += count;
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
  EXPECT_EQ(pool.waiting(), 0);
}

TEST(ContextPoolTest, OneHolderOfTheOnlySlotAndEveryThreadGetsItsTurns) { ExpectOneHolderPerSlotAndEveryTurn(1); }

TEST(ContextPoolTest, OneHolderPerSlotOfThreeAndEveryThreadGetsItsTurns) { ExpectOneHolderPerSlotAndEveryTurn(3); }

// While one thread holds the only slot, waiters arrive one after another;
// they get it in that order.
TEST(ContextPoolTest, WaitersAreServedInOrderOfArrival) {
  ContextPool pool;
  constexpr int kWaiters = 6;
  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  {
    ContextLease holder(pool);
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        ContextLease lease(pool);
        std::lock_guard<std::mutex> guard(mutex);
        served.push_back(i);
      });
      AwaitWaiters(pool, i + 1);
    }
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_THAT(served, ElementsAreArray({0, 1, 2, 3, 4, 5}));
}

// One thread holds a slot for a while and takes one again at once, as the
// thread of a running statement does; the others must each get their turns
// while it goes on.
TEST(ContextPoolTest, WaitersAreServedWhileOneThreadTakesTheSlotAgainAndAgain) {
  ContextPool pool;
  constexpr int kWaiters = 6;
  constexpr int kTurns = 20;
  std::atomic<int> waiters_done{0};
  std::thread hog([&] {
    while (waiters_done.load() < kWaiters) {
      ContextLease lease(pool);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  testing::RunTogether(kWaiters, [&](int) {
    for (int turn = 0; turn < kTurns; ++turn) ContextLease lease(pool);
    waiters_done.fetch_add(1);
  });
  hog.join();
  EXPECT_EQ(waiters_done.load(), kWaiters);
}

// A waiter that has waited past the hand-off threshold is handed the slot
// given back: a thread that asks for it right after gets it only next.
TEST(ContextPoolTest, AWaiterPastTheThresholdIsServedNext) {
  ContextPool pool;
  const int slot = pool.Take();
  std::mutex mutex;
  std::vector<std::string> served;
  const auto serve = [&](const char* who) {
    ContextLease lease(pool);
    std::lock_guard<std::mutex> guard(mutex);
    served.push_back(who);
  };
  std::thread waiter(serve, "waiter");
  AwaitWaiters(pool, 1);
  std::this_thread::sleep_for(2 * ContextPool::kHandOffAfter);
  pool.Give(slot);
  serve("running thread");
  waiter.join();
  EXPECT_THAT(served, ElementsAre("waiter", "running thread"));
}

// Slots added while threads wait go to those threads at once.
TEST(ContextPoolTest, GrownSlotsGoToTheWaiters) {
  ContextPool pool;
  ContextLease holder(pool);
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      ContextLease lease(pool);
      ++served;
    });
  }
  AwaitWaiters(pool, 2);
  pool.Grow(3);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(pool.size(), 3);
}

}  // namespace
}  // namespace brixa
