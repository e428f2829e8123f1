// The limits of setLimits on every backend: answers over their budget of
// rows or bytes stop reading and fail, statements over their time limit are
// cancelled and fail, and the context answers the next statement either
// way; a long statement on one context does not hold up another. SQLite and
// PostgreSQL run natively (Linux) and through ODBC (both builds: under Wine
// odbc32.dll hands the calls to the host's drivers). The PostgreSQL cases
// need the server of BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "backends.h"
#include "odbc_targets.h"
#include "query_library_client.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::TempDir;

constexpr int32_t kTimedOut = -1013;
constexpr int32_t kOverRows = -19004;
constexpr int32_t kOverBytes = -19005;

// Far above any limit of these cases: a statement that ignored its limit
// fails with the guard's code instead of holding the suite.
constexpr int32_t kGuardSeconds = 60;

class QrydllLimitsTest : public BackendTest {
 protected:
  // The rows 1 .. count, each "n" and "row n".
  std::string Rows(int64_t count) const {
    const std::string n = std::to_string(count);
    if (IsPostgres(GetParam())) return "select n, 'row ' || n as label from generate_series(1, " + n + ") as n";
    return "with recursive c(n) as (select 1 union all select n + 1 from c where n < " + n +
           ") select n, 'row ' || n as label from c";
  }
  // A billion rows, streamed as they are made: reading them all would take
  // minutes.
  std::string EndlessRows() const {
    if (IsPostgres(GetParam())) return "select generate_series(1, 1000000000) as n, 'a row of text' as label";
    return Rows(1000000000);
  }
  // A statement that runs for about 30 seconds or more and answers one row.
  std::string LongStatement() const {
    if (IsPostgres(GetParam())) return "select pg_sleep(30) as slept";
    return "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000000) "
           "select count(*) as n from c";
  }

  void Limit(int32_t timeout_seconds, int64_t max_rows, int64_t max_bytes) const {
    ASSERT_EQ(0, Qrydll().setLimits(context_, timeout_seconds, max_rows, max_bytes));
  }
  // The context still answers, with the right answer.
  void ExpectAnswersAgain() const {
    Limit(0, 0, 0);
    EXPECT_EQ("7", SingleValue(Fetch(context_, "select 7 as n")));
  }

};

TEST_P(QrydllLimitsTest, BudgetsOfRowsAndBytesHoldUpToTheirLastRowOrByte) {
  constexpr int64_t kRows = 100;
  const std::string full = Fetch(context_, Rows(kRows)).text;
  const auto bytes = static_cast<int64_t>(full.size());
  struct Case {
    std::string what;
    int64_t rows;  // of the statement
    int64_t max_rows;
    int64_t max_bytes;
    int32_t code;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"rows not reached", kRows, kRows + 1, 0, 0, ""},
      {"rows reached exactly", kRows, kRows, 0, 0, ""},
      {"rows passed by one", kRows + 1, kRows, 0, kOverRows, "超过行数限制 100 行"},
      {"bytes not reached", kRows, 0, bytes + 1, 0, ""},
      {"bytes reached exactly", kRows, 0, bytes, 0, ""},
      {"bytes passed by one", kRows, 0, bytes - 1, kOverBytes, "超过字节数限制 " + std::to_string(bytes - 1) + " 字节"},
      {"both reached exactly", kRows, kRows, bytes, 0, ""},
  };
  for (const Case& c : cases) {
    Limit(kGuardSeconds, c.max_rows, c.max_bytes);
    Answer answer = Fetch(context_, Rows(c.rows));
    EXPECT_EQ(c.code, answer.code) << c.what << ": " << answer.text.substr(0, 200);
    if (c.code == 0) {
      EXPECT_EQ(full, answer.text) << c.what;
    } else {
      EXPECT_TRUE(Contains(answer.text, c.message_part)) << c.what << ": " << answer.text;
    }
  }
  ExpectAnswersAgain();
}

// Reading stops at the row that passes the budget: the billion rows of the
// statement are never read, and what was read is gone before the next one.
TEST_P(QrydllLimitsTest, AnAnswerOverItsBudgetStopsReadingAtOnce) {
  struct Case {
    std::string what;
    int64_t max_rows;
    int64_t max_bytes;
    int32_t code;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"rows", 10, 0, kOverRows, "超过行数限制 10 行"},
      {"bytes", 0, 1 << 20, kOverBytes, "超过字节数限制 1048576 字节"},
  };
  for (const Case& c : cases) {
    Limit(kGuardSeconds, c.max_rows, c.max_bytes);
    Answer answer = Fetch(context_, EndlessRows());
    EXPECT_EQ(c.code, answer.code) << c.what << ": " << answer.text;
    EXPECT_TRUE(Contains(answer.text, c.message_part)) << c.what << ": " << answer.text;
    EXPECT_FALSE(IsLostConnectionCode(answer.code)) << c.what;
    ExpectAnswersAgain();
  }
}

TEST_P(QrydllLimitsTest, AStatementOverItsTimeLimitIsCancelledAndTheContextAnswersOn) {
  Limit(1, 0, 0);
  EXPECT_EQ("7", SingleValue(Fetch(context_, "select 7 as n")));
  Answer answer = Fetch(context_, LongStatement());
  EXPECT_EQ(kTimedOut, answer.code) << answer.text;
  EXPECT_TRUE(Contains(answer.text, "超过时间限制 1 秒")) << answer.text;
  EXPECT_FALSE(IsLostConnectionCode(answer.code));
  ExpectAnswersAgain();
}

TEST_P(QrydllLimitsTest, LimitsStayAcrossReLinkDb) {
  Limit(1, 1, 0);
  Relinked relinked = Relink(context_);
  ASSERT_EQ(0, relinked.code) << relinked.message;
  EXPECT_EQ(kOverRows, Fetch(context_, Rows(2)).code);
  EXPECT_EQ(kTimedOut, Fetch(context_, LongStatement()).code);
  ExpectAnswersAgain();
}

// While one context runs a long statement (until its time limit), another
// context of the same database answers statement after statement: a
// library that ran one statement at a time would answer none of them
// before the long one ended.
TEST_P(QrydllLimitsTest, AnotherContextAnswersWhileOneRunsALongStatement) {
  const int32_t other = ConnectAgain();
  ASSERT_GE(other, 0);
  Limit(2, 0, 0);
  std::atomic<bool> long_running{true};
  std::thread long_one([&] {
    EXPECT_EQ(kTimedOut, Fetch(context_, LongStatement()).code);
    long_running = false;
  });
  int answered_meanwhile = 0;
  int wrong = 0;
  for (int n = 1; long_running && n <= 1000; ++n) {
    Answer answer = Fetch(other, "select " + std::to_string(n) + " as n");
    const bool right = SingleValue(answer) == std::to_string(n);
    if (!right) ++wrong;
    if (right && long_running) ++answered_meanwhile;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  long_one.join();
  EXPECT_EQ(0, wrong);
  EXPECT_GE(answered_meanwhile, 5);
  EXPECT_EQ(0, Qrydll().disConnectDb(other));
}

// Sixteen threads share four contexts, each context with limits of its
// own: every answer is the one of its own statement.
TEST_P(QrydllLimitsTest, FourContextsServeSixteenThreadsEachTheirOwnAnswers) {
  constexpr int kContexts = 4;
  constexpr int kThreads = 16;
  constexpr int kStatementsPerThread = 40;
  std::vector<int32_t> contexts;
  for (int c = 0; c < kContexts; ++c) {
    contexts.push_back(ConnectAgain());
    ASSERT_GE(contexts.back(), 0);
    ASSERT_EQ(0, Qrydll().setLimits(contexts.back(), kGuardSeconds, 1 + c, 0));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int32_t context = contexts[t % kContexts];
      const int64_t max_rows = 1 + t % kContexts;
      for (int i = 0; i < kStatementsPerThread; ++i) {
        const std::string n = std::to_string(t * kStatementsPerThread + i);
        Answer answer = Fetch(context, "select " + n + " as n, 'text " + n + "' as label");
        Packet packet = Parse(answer.text);
        if (answer.code != 0 || packet.rows != std::vector<std::vector<std::string>>{{n, "text " + n}}) ++wrong;
        if (Fetch(context, Rows(max_rows + 1)).code != kOverRows) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  for (int32_t context : contexts) EXPECT_EQ(0, Qrydll().disConnectDb(context));
}

// A refused call changes nothing: the limits set before still hold.
TEST_P(QrydllLimitsTest, SetLimitsRefusesAnUnknownContextAndNegativeValues) {
  Limit(kGuardSeconds, 1, 0);
  EXPECT_EQ(-1, Qrydll().setLimits(context_ + 1000, 1, 2, 3));
  EXPECT_EQ(-1, Qrydll().setLimits(-1, 0, 0, 0));
  EXPECT_EQ(-1, Qrydll().setLimits(context_, -1, 0, 0));
  EXPECT_EQ(-1, Qrydll().setLimits(context_, 0, -1, 0));
  EXPECT_EQ(-1, Qrydll().setLimits(context_, 0, 0, -1));
  EXPECT_EQ(kOverRows, Fetch(context_, Rows(2)).code);
  ExpectAnswersAgain();
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, QrydllLimitsTest, ::testing::ValuesIn(BuiltBackends()), BackendName);

#ifndef _WIN32
// Waiting for another connection's lock counts toward the time limit: the
// wait alone would last 10 s before "database is locked".
TEST(QrydllSqliteLimitsTest, AStatementWaitingForALockKeepsToItsTimeLimit) {
  TempDir dir;
  const std::string database = dir.Write("locked.db", "");
  const Connected holder = Connect(database);
  const Connected waiter = Connect(database);
  ASSERT_GE(holder.index, 0) << holder.message;
  ASSERT_GE(waiter.index, 0) << waiter.message;
  FetchPacket(holder.index, "create table t(a)");
  FetchPacket(holder.index, "begin exclusive");
  ASSERT_EQ(0, Qrydll().setLimits(waiter.index, 1, 0, 0));
  const Answer answer = Fetch(waiter.index, "select count(*) from t");
  EXPECT_EQ(kTimedOut, answer.code) << answer.text;
  EXPECT_TRUE(Contains(answer.text, "超过时间限制 1 秒")) << answer.text;
  FetchPacket(holder.index, "commit");
  EXPECT_EQ("0", SingleValue(Fetch(waiter.index, "select count(*) from t")));
  EXPECT_EQ(0, Qrydll().disConnectDb(holder.index));
  EXPECT_EQ(0, Qrydll().disConnectDb(waiter.index));
}
#endif

// Memory that runs out while an answer is built is a failure that says so
// and how far the answer got; the process lives on and the context answers
// the next statement.
#if defined(_WIN32)
// A 32-bit process: an answer of a million rows of 4,000 bytes (4 GB) does
// not fit into its address space; each row is small for the driver.
TEST(QrydllAnswerMemoryTest, AnAnswerThatMemoryCannotHoldFailsWithAMessageAndTheContextAnswersOn) {
  TempDir dir;
  Connected connected = Connect(SqliteOdbcName(dir.File("memory.db")));
  ASSERT_GE(connected.index, 0) << connected.message;
  FetchPacket(connected.index, "create table wide(t varchar(4000))");
  FetchPacket(connected.index, "insert into wide values (printf('%04000d', 0))");
  Answer answer = Fetch(connected.index, "with recursive c(n) as (select 1 union all select n + 1 from c "
                                         "where n < 1000000) select n, wide.t from c, wide");
  EXPECT_EQ(-19006, answer.code) << answer.text.substr(0, 200);
  EXPECT_TRUE(Contains(answer.text, "内存不足：查询结果在读取 ")) << answer.text.substr(0, 200);
  EXPECT_TRUE(Contains(answer.text, " 行后无法再分配内存")) << answer.text.substr(0, 200);
  EXPECT_EQ("7", SingleValue(Fetch(connected.index, "select 7 as n")));
  EXPECT_EQ(0, Qrydll().disConnectDb(connected.index));
}
#elif defined(__SANITIZE_ADDRESS__)
// A process of its own (qrydll_connect_probe) whose allocator refuses
// blocks over 32 MiB (AddressSanitizer's max_allocation_size_mb), with an
// answer of about 70 MB.
TEST(QrydllAnswerMemoryTest, AnAnswerThatMemoryCannotHoldFailsWithAMessageAndTheContextAnswersOn) {
  using brixa::testing::ProgramPath;
  using brixa::testing::Quoted;
  TempDir dir;
  const std::string database = dir.Write("memory.db", "");
  const std::string big = "with recursive c(n) as (select 1 union all select n + 1 from c where n < 300000) "
                          "select n, printf('%0200d', n) as t from c";
  const brixa::testing::ShellResult probed = brixa::testing::RunShellCapturing(
      "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=32 " + Quoted(ProgramPath("qrydll_connect_probe")) +
          " " + Quoted(QRYDLL_PATH) + " " + Quoted(database) + " " + Quoted(big) + " 'select 7 as n'",
      dir);
  ASSERT_EQ(0, probed.status) << probed.err;
  EXPECT_TRUE(Contains(probed.out, "connected\nanswer -19006: 内存不足：查询结果在读取 ")) << probed.out;
  EXPECT_TRUE(Contains(probed.out, " 行后无法再分配内存\nanswer 0: ")) << probed.out;
  EXPECT_TRUE(Contains(probed.out, "<ROW n=\"7\"/>")) << probed.out;
}
#endif

}  // namespace
}  // namespace brixa::querylib::testing
