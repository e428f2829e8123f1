#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

enum class Stage { kHeldTwice, kLeftOnce, kLeftTwice };

// One round of the holder's: it takes the lock twice, leaves it once, waits
// until another thread asks for it, then leaves it the second time. Answers
// the stage the other thread found when it got in.
Stage StageFoundByTheOtherThread() {
  RecursiveLock lock;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<Stage> stage{Stage::kHeldTwice};
  bool other_asking = false;
  Stage found = Stage::kHeldTwice;
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    {
      std::unique_lock<std::mutex> guard(mutex);
      changed.wait(guard, [&] { return stage == Stage::kLeftOnce; });
      other_asking = true;
      changed.notify_all();
    }
    LockGuard guard(lock);
    found = stage;
  });
  lock.Unlock();
  {
    std::unique_lock<std::mutex> guard(mutex);
    stage = Stage::kLeftOnce;
    changed.notify_all();
    changed.wait(guard, [&] { return other_asking; });
  }
  stage = Stage::kLeftTwice;
  lock.Unlock();
  other.join();
  return found;
}

// The holder takes the lock again without blocking, and another thread gets
// it only after the holder has left it as often as it took it. The other
// thread asks while the holder still holds the lock once; a lock that let it
// in then would show it the stage kLeftOnce. Whether a waiting thread is
// let in at once cannot be seen from outside, so the round is run often.
TEST(RecursiveLockTest, ReentersOnTheHoldingThread) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(StageFoundByTheOtherThread(), Stage::kLeftTwice);
  }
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

// A permit left before Park is taken at once, and only one is kept.
TEST(ParkerTest, APermitLeftBeforeParkIsTakenAtOnce) {
  Parker parker;
  parker.Unpark();
  parker.Unpark();
  parker.Park();
  std::atomic<bool> woken{false};
  std::thread sleeper([&] {
    parker.Park();
    woken = true;
  });
  // The second Unpark left no second permit: the sleeper waits for a third.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woken.load());
  parker.Unpark();
  sleeper.join();
  EXPECT_TRUE(woken.load());
}

// Two threads hand a turn back and forth, each parking until the other
// unparks it; every turn arrives, none is lost.
TEST(ParkerTest, TurnsHandedBackAndForthAreNeverLost) {
  constexpr int kTurns = 20000;
  Parker ping;
  Parker pong;
  std::atomic<int> turn{0};
  std::thread other([&] {
    for (int i = 0; i < kTurns; ++i) {
      while (turn.load() != 2 * i + 1) pong.Park();
      turn.store(2 * i + 2);
      ping.Unpark();
    }
  });
  for (int i = 0; i < kTurns; ++i) {
    turn.store(2 * i + 1);
    pong.Unpark();
    while (turn.load() != 2 * i + 2) ping.Park();
  }
  other.join();
  EXPECT_EQ(turn.load(), 2 * kTurns);
}

}  // namespace
}  // namespace brixa
