#include "db/qry_sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "db/imp_procs.h"
#include "db_test.h"

namespace brixa {
namespace {

using testing::DbTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeCall;
using ::testing::IsEmpty;
using testing::ScriptedQueryLibrary;

const char kReconnecting[] = "通讯错误，错误代码, 重新连接DB\n";
const char kReconnected[] = "重新连接数据库已成功!";

// The leading space belongs to the logged text, which is compared exactly.
std::string ReconnectFailed(const std::string& message) {
  return " 重试后仍然无法连接到数据库,错误信息：" + message + "，请检查数据库连接配置、网络连接或数据库状态";
}

class QrySqlTest : public DbTest {
 protected:
  void SetUp() override {
    // The base class drops the previous instance, so it has to run before the new one is fetched.
    DbTest::SetUp();
    qry_ = CQrySQL::GetInstance();
    // Forgets the lines logged while the instance was made and the library bound.
    ClearLog();
  }

  // Connects as the bootstrap does, the library answering `index` (its
  // fresh index is 1), then forgets the calls and log lines.
  void Open(int32_t index = 1) {
    // Left unscripted, connectDb hands out 1, so only other indexes need a scripted answer.
    if (index != 1) library_.Script("connectDb", index);
    std::string error;
    ASSERT_EQ(qry_->OpenContext("demo.db", "scott", "tiger", &error), 0);
    ASSERT_EQ(qry_->contextIndex, index);
    // Without this, the connectDb call would appear in the call lists that the tests compare in
    // full.
    library_.Reset();
    ClearLog();
  }

  CQrySQL* qry_ = nullptr;
};

struct ConnectCase {
  const char* label;
  std::vector<int32_t> scripted;  // connectDb's answer, none for a fresh index
  int32_t index;
};

class OpenContextTest : public QrySqlTest, public ::testing::WithParamInterface<ConnectCase> {};

// Only -1 means a refused connect. Other negative numbers such as -5, and 0 too, are stored as
// indexes of open connections.
TEST_P(OpenContextTest, StoresEveryIndexButMinusOne) {
  for (int32_t code : GetParam().scripted) library_.Script("connectDb", code);
  // A marker text: finding it unchanged shows that a successful connect does not write to the
  // error string.
  std::string error = "untouched";

  EXPECT_EQ(qry_->OpenContext("demo.db", "scott", "tiger", &error), 0);

  EXPECT_EQ(qry_->contextIndex, GetParam().index);
  EXPECT_EQ(error, "untouched");
  std::vector<FakeCall> calls = library_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, "connectDb");
  EXPECT_EQ(calls[0].text, "demo.db|scott|tiger");
  EXPECT_EQ(calls[0].area_size, 1024);
  EXPECT_THAT(LogTexts(0),
              ElementsAre("开始连接数据库!", "连接数据库成功，上下文索引" + std::to_string(GetParam().index)));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenContextTest,
                         ::testing::Values(ConnectCase{"FreshIndex", {}, 1}, ConnectCase{"NegativeIndex", {-5}, -5},
                                           ConnectCase{"Zero", {0}, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

using QrySqlDeathTest = QrySqlTest;

// The statement runs in a child process, so the exit does not end the test run, and the child's
// log can be checked only through what it prints on standard error. The library's message is
// expected inside the logged line.
TEST_F(QrySqlDeathTest, ARefusedConnectEndsTheProcess) {
  library_.Script("connectDb", -1, "ORA-01017: invalid username/password; logon denied");
  std::string error;
  EXPECT_EXIT(
      {
        testing::PrintLogLinesOnStandardError();
        qry_->OpenContext("demo.db", "scott", "wrong", &error);
      },
      ::testing::ExitedWithCode(testing::kExitStatusMinusOne),
      testing::LogLinePattern(
          testing::kErrorLevel, "terrible Error ORA-01017: invalid username/password; logon denied 数据库连接失败进程退出!!!"));
}

struct ExecuteCase {
  const char* label;
  // A null text means that the library hands out no pointer, so no deleteP call is expected for
  // that answer.
  std::vector<std::pair<int32_t, const char*>> fetches;  // fetchSql's answers in turn
  std::vector<std::pair<int32_t, const char*>> relinks;  // reLinkDb's answers in turn
  int32_t result;
  std::string answer;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

class ExecuteTest : public QrySqlTest, public ::testing::WithParamInterface<ExecuteCase> {};

// The library reuses its answer buffers, so that a call on the context
// before the last text was released shows as a fault.
TEST_P(ExecuteTest, ReconnectsOnceAndRetriesOnce) {
  Open();
  library_.ReuseAnswers(true);
  for (const auto& [code, text] : GetParam().fetches) library_.Script("fetchSql", code, text);
  for (const auto& [code, text] : GetParam().relinks) library_.Script("reLinkDb", code, text);
  std::string answer = "previous";

  EXPECT_EQ(qry_->Execute("select 1 from dual", &answer), GetParam().result);

  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_THAT(library_.Entries(), ElementsAreArray(GetParam().calls));
  for (const FakeCall& call : library_.Calls()) {
    if (call.entry == "fetchSql") {
      EXPECT_EQ(call.text, "select 1 from dual");
    }
    if (call.entry == "fetchSql" || call.entry == "reLinkDb") {
      EXPECT_EQ(call.context, 1) << call.entry;
    }
    if (call.entry == "reLinkDb") {
      EXPECT_EQ(call.area_size, 256);
    }
  }
  EXPECT_THAT(LogTexts(0), ElementsAreArray(GetParam().log));
}

// A lost connection's message is released before the reconnect: reLinkDb
// is a call on the context too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteTest,
    ::testing::Values(
        ExecuteCase{"Success", {{0, "<DATAPACKET/>"}}, {}, 0, "<DATAPACKET/>", {"fetchSql", "deleteP"}, {}},
        ExecuteCase{"SuccessWithoutText", {{0, nullptr}}, {}, 0, "", {"fetchSql"}, {}},
        ExecuteCase{"LostThenRepaired",
                    {{-3113, "ORA-03113: end-of-file on communication channel"}, {0, "<DATAPACKET>2</DATAPACKET>"}},
                    {{0, nullptr}},
                    0,
                    "<DATAPACKET>2</DATAPACKET>",
                    {"fetchSql", "deleteP", "reLinkDb", "fetchSql", "deleteP"},
                    {kReconnecting, kReconnected}},
        ExecuteCase{"OrdinaryFailure",
                    {{-942, "ORA-00942: table or view does not exist"}},
                    {},
                    -1,
                    "ORA-00942: table or view does not exist",
                    {"fetchSql", "deleteP"},
                    {}},
        ExecuteCase{"RepairFails",
                    {{-3114, "ORA-03114: not connected to ORACLE"}},
                    {{-1, "ORA-12541: TNS:no listener"}},
                    -1,
                    "ORA-03114: not connected to ORACLE",
                    {"fetchSql", "deleteP", "reLinkDb"},
                    {kReconnecting, ReconnectFailed("ORA-12541: TNS:no listener")}},
        ExecuteCase{"RetryFailsToo",
                    {{-28, "first"}, {-28, "second"}},
                    {{0, nullptr}},
                    -1,
                    "second",
                    {"fetchSql", "deleteP", "reLinkDb", "fetchSql", "deleteP"},
                    {kReconnecting, kReconnected}},
        ExecuteCase{"FailureWithoutText", {{-1, nullptr}}, {}, -1, "previous", {"fetchSql"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

struct ReconnectCase {
  int32_t code;
  int32_t result;
};

class ReconnectTest : public QrySqlTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, RelinksOnlyForLostConnections) {
  Open();
  EXPECT_EQ(qry_->Reconnect(GetParam().code, qry_->contextIndex), GetParam().result);
  // A matching code makes exactly one library call, the relink; any other code in the table
  // returns -1 without touching the library.
  EXPECT_EQ(library_.Entries().size(), GetParam().result == 0 ? 1u : 0u);
}

// The codes are matched one by one, not as a range or by absolute value: the neighbours -3112 and
// -28501 and the positive 3113 are all turned down.
INSTANTIATE_TEST_SUITE_P(Codes, ReconnectTest,
                         ::testing::Values(ReconnectCase{-28500, 0}, ReconnectCase{-3114, 0}, ReconnectCase{-3113, 0},
                                           ReconnectCase{-1012, 0}, ReconnectCase{-28, 0}, ReconnectCase{-1, -1},
                                           ReconnectCase{0, -1}, ReconnectCase{3113, -1}, ReconnectCase{-3112, -1},
                                           ReconnectCase{-28501, -1}));

TEST_F(QrySqlTest, CloseWithoutAConnectionCallsNothing) {
  // A new instance holds index -1, which stands for no connection, so the close stops before it
  // reaches the library.
  EXPECT_EQ(qry_->CloseContext(), -1);
  EXPECT_THAT(library_.Entries(), IsEmpty());
  EXPECT_THAT(LogTexts(0), IsEmpty());
}

struct CloseCase {
  int32_t index;
  int32_t disconnect;
  std::string log;
};

class CloseContextTest : public QrySqlTest, public ::testing::WithParamInterface<CloseCase> {};

// The library's code is returned unchanged, and contextIndex keeps its value after the close, so
// it cannot be used to tell whether the connection is still open.
TEST_P(CloseContextTest, ReturnsTheDisconnectResultAndKeepsTheIndex) {
  Open(GetParam().index);
  library_.Script("disConnectDb", GetParam().disconnect);
  EXPECT_EQ(qry_->CloseContext(), GetParam().disconnect);
  EXPECT_EQ(qry_->contextIndex, GetParam().index);
  std::vector<FakeCall> calls = library_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, "disConnectDb");
  EXPECT_EQ(calls[0].context, GetParam().index);
  EXPECT_THAT(LogTexts(0), ElementsAre(GetParam().log));
}

// Only 0 is logged as a success; 3 gives the failure text. Index 0 is closed like any other, since
// it is a valid connection.
INSTANTIATE_TEST_SUITE_P(Results, CloseContextTest,
                         ::testing::Values(CloseCase{1, 0, "释放数据库连接上下文 1成功！"},
                                           CloseCase{1, 3, "释放数据库连接上下文 1失败！"},
                                           CloseCase{0, 0, "释放数据库连接上下文 0成功！"}));

TEST_F(QrySqlTest, StatementsOfManyThreadsRunOneAtATime) {
  Open();
  constexpr int kThreads = 16;
  constexpr int kStatements = 20;
  // One counter for each thread, so that counting needs no lock.
  std::vector<int> wrong(kThreads, 0);
  testing::RunTogether(kThreads, [&](int thread) {
    for (int i = 0; i < kStatements; ++i) {
      std::string sql = "select " + std::to_string(thread) + ", " + std::to_string(i) + " from dual";
      std::string answer;
      // An unscripted fetchSql answers with the statement itself. As each statement holds its
      // thread and loop numbers, an answer that went to the wrong thread would differ.
      if (qry_->Execute(sql, &answer) != 0 || answer != sql) ++wrong[thread];
    }
  });
  EXPECT_THAT(wrong, ::testing::Each(0));
  // One fetch and one release for each statement: 2 * 16 * 20 = 640 calls. Overlapping calls would
  // show up as faults in TearDown.
  EXPECT_EQ(library_.Entries().size(), 2u * kThreads * kStatements);
}

// While a thread holds a context for its statements, another thread's
// statement waits for the end of the hold, not for the end of a statement.
TEST_F(QrySqlTest, AHeldContextRunsBothStatementsBeforeAnyOther) {
  Open();
  std::atomic<bool> first_done{false};
  std::thread holder([&] {
    HeldContext held;
    std::string answer;
    EXPECT_EQ(qry_->Execute("select 'first'", &answer), 0);
    first_done = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(qry_->Execute("select 'second'", &answer), 0);
  });
  while (!first_done) std::this_thread::sleep_for(std::chrono::microseconds(100));
  std::string answer;
  EXPECT_EQ(qry_->Execute("select 'other'", &answer), 0);
  holder.join();
  std::vector<std::string> statements;
  for (const FakeCall& call : library_.Calls()) {
    if (call.entry == "fetchSql") statements.push_back(call.text);
  }
  EXPECT_THAT(statements, ElementsAre("select 'first'", "select 'second'", "select 'other'"));
}

// Answers of every size are copied and released while the statement holds
// its context: over a library that reuses one answer buffer per context,
// every thread gets its own answer, and no call on the context comes before
// the last text was released (the scripted library records a fault).
struct ReusedBufferCase {
  const char* label;
  std::size_t size;
};

class ReusedBufferTest : public QrySqlTest, public ::testing::WithParamInterface<ReusedBufferCase> {};

TEST_P(ReusedBufferTest, EveryThreadGetsItsOwnAnswer) {
  Open();
  library_.ReuseAnswers(true);
  constexpr int kThreads = 8;
  constexpr int kStatements = 10;
  const std::string filler(GetParam().size, 'x');
  std::vector<int> wrong(kThreads, 0);
  testing::RunTogether(kThreads, [&](int thread) {
    for (int i = 0; i < kStatements; ++i) {
      const std::string sql = "select " + std::to_string(thread) + ", " + std::to_string(i) + " '" + filler + "'";
      std::string answer;
      if (qry_->Execute(sql, &answer) != 0 || answer != sql) ++wrong[thread];
    }
  });
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_EQ(library_.Entries().size(), 2u * kThreads * kStatements);
}

void PrintTo(const ReusedBufferCase& c, std::ostream* os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Sizes, ReusedBufferTest,
                         ::testing::Values(ReusedBufferCase{"OneKiB", 1024}, ReusedBufferCase{"OneMiB", 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.label); });

// After a failed binding nothing reaches the library: statements fail with
// a text of their own, and a connect ends the process as a refused one does.
class UnboundLibraryTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Set after the base class has reset the singleton and before GetInstance() binds, so this
    // library is the one that fails to bind.
    SetQueryLibraryNameForTesting(ScriptedQueryLibrary::WithoutReLinkDbPath());
    qry_ = CQrySQL::GetInstance();
    ASSERT_TRUE(norelink_.loaded());
  }
  void TearDown() override {
    // The base class examines only library_, so the record of the library used here is checked
    // separately.
    EXPECT_THAT(norelink_.Entries(), IsEmpty());
    DbTest::TearDown();
  }

  ScriptedQueryLibrary norelink_{ScriptedQueryLibrary::WithoutReLinkDbPath()};
  CQrySQL* qry_ = nullptr;
};

TEST_F(UnboundLibraryTest, OperationsFailWithoutCallingIn) {
  std::string answer;
  EXPECT_EQ(qry_->Execute("select 1 from dual", &answer), -1);
  // The text comes from CQrySQL itself, as no library call could supply one.
  EXPECT_EQ(answer, kQueryLibraryNotLoaded);
  // -3113 is a code that would lead to a relink if the library were bound, so the -1 comes from
  // the missing binding.
  EXPECT_EQ(qry_->Reconnect(-3113, 1), -1);
  // Set by hand because no connect can succeed here. With -1 the close would fail merely for want
  // of a connection and prove nothing about the binding.
  qry_->contextIndex = 3;
  EXPECT_EQ(qry_->CloseContext(), -1);
}

using UnboundLibraryDeathTest = UnboundLibraryTest;

// Same exit status and same wording as for a refused connect, with the unbound library's own text
// in place of the database's message.
TEST_F(UnboundLibraryDeathTest, ConnectEndsTheProcess) {
  std::string error;
  EXPECT_EXIT(
      {
        testing::PrintLogLinesOnStandardError();
        qry_->OpenContext("demo.db", "scott", "tiger", &error);
      },
      ::testing::ExitedWithCode(testing::kExitStatusMinusOne),
      testing::LogLinePattern(testing::kErrorLevel, std::string("terrible Error ") + kQueryLibraryNotLoaded + " 数据库连接失败进程退出!!!"));
}

}  // namespace
}  // namespace brixa
