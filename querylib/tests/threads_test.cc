// Contexts used from many threads at once: each context serialises its own
// statements, different contexts run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "query_library_client.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::TempDir;

// Puts eight threads on contexts over one SQLite file and checks the squares they get back. The
// threads count wrong answers in an atomic, and the main thread checks the count once OnThreads
// has joined them. The tests differ in what the threads share: a context each, one for all, one
// being relinked, or one closed halfway.
constexpr int kThreads = 8;
// Thread t asks for n from t * 100 + 1 to t * 100 + 100, so no two threads share a number and
// another thread's answer shows up as wrong. The highest is 7 * 100 + 100 = 800, within the 1000
// rows of the table.
constexpr int kStatementsPerThread = 100;

// A database with the table squares(n, sq) for n = 1 .. 1000.
class QrydllThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("threads.db", "");
    Connected connected = Connect(dir_.File("threads.db"));
    ASSERT_GE(connected.index, 0) << connected.message;
    context_ = connected.index;
    ASSERT_EQ(0, Fetch(context_,
                       "create table squares(n integer primary key, sq integer); "
                       "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000) "
                       "insert into squares select x, x * x from c")
                     .code);
  }
  // The result is ignored because one test has already closed the context.
  void TearDown() override { Qrydll().disConnectDb(context_); }

  // Asks for the square of a number and answers whether the answer holds it.
  static bool AsksCorrectly(int32_t context, int n) {
    Answer answer = Fetch(context, "select sq from squares where n = " + std::to_string(n));
    if (answer.code != 0) return false;
    Packet packet = Parse(answer.text);
    return packet.rows.size() == 1 && packet.rows[0][0] == std::to_string(n * n);
  }

  // Runs `body(thread number)` on kThreads threads and waits for them.
  template <typename Body>
  static void OnThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    // Bodies capture locals of the test by reference, so every thread must end before this
    // returns.
    for (std::thread& thread : threads) thread.join();
  }

  TempDir dir_;
  int32_t context_ = -1;
};

TEST_F(QrydllThreadsTest, SeparateContextsAnswerCorrectly) {
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    Connected own = Connect(dir_.File("threads.db"));
    if (own.index < 0) {
      ++wrong;
      return;
    }
    for (int i = 1; i <= kStatementsPerThread; ++i) {
      if (!AsksCorrectly(own.index, t * kStatementsPerThread + i)) ++wrong;
    }
    if (Qrydll().disConnectDb(own.index) != 0) ++wrong;
  });
  EXPECT_EQ(0, wrong.load());
}

TEST_F(QrydllThreadsTest, OneSharedContextAnswersEveryThreadCorrectly) {
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int i = 1; i <= kStatementsPerThread; ++i) {
      if (!AsksCorrectly(context_, t * kStatementsPerThread + i)) ++wrong;
    }
  });
  EXPECT_EQ(0, wrong.load());
}

TEST_F(QrydllThreadsTest, StatementsWaitForAReLinkOfTheirContext) {
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  // A statement that ran between the closing and the reopening would answer -3114 and count as
  // wrong.
  std::thread relinker([&] {
    while (!done) {
      if (Relink(context_).code != 0) ++wrong;
    }
  });
  OnThreads([&](int t) {
    for (int i = 1; i <= kStatementsPerThread; ++i) {
      if (!AsksCorrectly(context_, t * kStatementsPerThread + i)) ++wrong;
    }
  });
  done = true;
  relinker.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(QrydllThreadsTest, AContextClosedWhileInUseAnswersNotConnectedAfterwards) {
  std::atomic<int> wrong{0};
  std::atomic<bool> closed{false};
  OnThreads([&](int t) {
    for (int i = 1; i <= kStatementsPerThread; ++i) {
      const int n = t * kStatementsPerThread + i;
      // The flag is read before the statement: true proves that the close had finished, so only
      // -3114 is right; false allows a correct answer or -3114, since the close may come at any
      // moment.
      const bool after_close = closed;
      Answer answer = Fetch(context_, "select sq from squares where n = " + std::to_string(n));
      const bool correct = answer.code == 0 && Parse(answer.text).rows.at(0).at(0) == std::to_string(n * n);
      if (after_close ? answer.code != -3114 : !correct && answer.code != -3114) ++wrong;
      if (t == 0 && i == kStatementsPerThread / 2) {
        EXPECT_EQ(0, Qrydll().disConnectDb(context_));
        // Set only after the close has returned; earlier, a thread could see true and still get a
        // correct answer, counted as wrong.
        closed = true;
      }
    }
  });
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(-3114, Fetch(context_, "select 1").code);
}

}  // namespace
}  // namespace brixa::querylib::testing
