// The context pool under threads: one holder per slot, every thread served,
// waiters served in order of arrival, waiters for one slot and slots added
// while threads wait.
#include "db/context_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
      ContextLease lease(pool, ContextPool::kAnySlot);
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
    ContextLease holder(pool, ContextPool::kAnySlot);
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        ContextLease lease(pool, ContextPool::kAnySlot);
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
      ContextLease lease(pool, ContextPool::kAnySlot);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  testing::RunTogether(kWaiters, [&](int) {
    for (int turn = 0; turn < kTurns; ++turn) ContextLease lease(pool, ContextPool::kAnySlot);
    waiters_done.fetch_add(1);
  });
  hog.join();
  EXPECT_EQ(waiters_done.load(), kWaiters);
}

// A waiter for slot 1 lets a later thread take slot 0 when that comes back,
// and gets slot 1 when it does.
TEST(ContextPoolTest, AWaiterForOneSlotTakesOnlyThatOne) {
  ContextPool pool;
  pool.Grow(2);
  const int one = pool.Take(1);
  const int zero = pool.Take(0);
  std::atomic<int> first_got{-1};
  std::atomic<int> second_got{-1};
  std::thread first([&] {
    ContextLease lease(pool, 1);
    first_got = lease.slot();
  });
  AwaitWaiters(pool, 1);
  std::thread second([&] {
    ContextLease lease(pool, ContextPool::kAnySlot);
    second_got = lease.slot();
  });
  AwaitWaiters(pool, 2);
  pool.Give(zero);
  second.join();
  EXPECT_EQ(second_got.load(), 0);
  EXPECT_EQ(first_got.load(), -1);
  pool.Give(one);
  first.join();
  EXPECT_EQ(first_got.load(), 1);
}

// Slots added while threads wait go to those threads at once.
TEST(ContextPoolTest, GrownSlotsGoToTheWaiters) {
  ContextPool pool;
  ContextLease holder(pool, ContextPool::kAnySlot);
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      ContextLease lease(pool, ContextPool::kAnySlot);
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
