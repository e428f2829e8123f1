#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace brixa {
namespace {

// Eight threads add to a plain counter under the lock; a second counter
// tells whether two threads were ever inside at once.
TEST(RecursiveLockTest, OneThreadInsideAtATime) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  RecursiveLock lock;
  long total = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        LockGuard guard(lock);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++total;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
  EXPECT_FALSE(overlapped.load());
}

// The holder takes the lock again without blocking, and another thread gets
// it only after the holder has left it as often as it took it.
TEST(RecursiveLockTest, ReentersOnTheHoldingThread) {
  RecursiveLock lock;
  std::atomic<bool> other_inside{false};
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    LockGuard guard(lock);
    other_inside = true;
  });
  lock.Unlock();
  std::this_thread::yield();
  EXPECT_FALSE(other_inside.load());
  lock.Unlock();
  other.join();
  EXPECT_TRUE(other_inside.load());
}

TEST(ThreadSlotTest, EachThreadSeesOnlyItsOwnValue) {
  ThreadSlot slot;
  int mine = 0;
  int theirs = 0;
  EXPECT_EQ(slot.Get(), nullptr);
  slot.Set(&mine);
  void* seen_first = &theirs;
  void* seen_after_set = nullptr;
  std::thread other([&] {
    seen_first = slot.Get();
    slot.Set(&theirs);
    seen_after_set = slot.Get();
  });
  other.join();
  EXPECT_EQ(seen_first, nullptr);
  EXPECT_EQ(seen_after_set, &theirs);
  EXPECT_EQ(slot.Get(), &mine);
  slot.Set(nullptr);
  EXPECT_EQ(slot.Get(), nullptr);
}

}  // namespace
}  // namespace brixa
