#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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
// it only after the holder has left it as often as it took it. The other
// thread asks for the lock only once the holder has left it once; what it
// finds when it gets in tells whether the holder's last Unlock came first.
TEST(RecursiveLockTest, ReentersOnTheHoldingThread) {
  enum Stage { kHeldTwice, kLeftOnce, kLeftTwice };
  RecursiveLock lock;
  std::mutex stage_mutex;
  std::condition_variable stage_changed;
  Stage stage = kHeldTwice;
  bool other_asking = false;
  Stage stage_found_inside = kHeldTwice;
  auto set = [&](auto& field, auto value) {
    std::lock_guard<std::mutex> guard(stage_mutex);
    field = value;
    stage_changed.notify_all();
  };
  auto wait_for = [&](auto ready) {
    std::unique_lock<std::mutex> guard(stage_mutex);
    stage_changed.wait(guard, ready);
  };

  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    wait_for([&] { return stage == kLeftOnce; });
    set(other_asking, true);
    LockGuard guard(lock);
    std::lock_guard<std::mutex> stage_guard(stage_mutex);
    stage_found_inside = stage;
  });
  lock.Unlock();
  set(stage, kLeftOnce);
  wait_for([&] { return other_asking; });
  set(stage, kLeftTwice);
  lock.Unlock();
  other.join();
  EXPECT_EQ(stage_found_inside, kLeftTwice);
}

void ExpectOneValuePerThread(ThreadSlot& slot) {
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
    slot.Set(nullptr);
  });
  other.join();
  EXPECT_EQ(seen_first, nullptr);
  EXPECT_EQ(seen_after_set, &theirs);
  EXPECT_EQ(slot.Get(), &mine);
  slot.Set(nullptr);
  EXPECT_EQ(slot.Get(), nullptr);
}

TEST(ThreadSlotTest, EachThreadSeesOnlyItsOwnValue) {
  ThreadSlot slot;
  ExpectOneValuePerThread(slot);
}

// More slots than any system gives a process (glibc has 1,024 keys, Windows
// 1,088 TLS indexes): the last ones are kept without a system slot and must
// still hold one value per thread.
TEST(ThreadSlotTest, SlotsBeyondTheSystemsStillHoldOneValuePerThread) {
  std::vector<std::unique_ptr<ThreadSlot>> slots;
  for (int i = 0; i < 1200; ++i) slots.push_back(std::make_unique<ThreadSlot>());
  ExpectOneValuePerThread(*slots.back());
  ExpectOneValuePerThread(*slots.front());
}

}  // namespace
}  // namespace brixa
