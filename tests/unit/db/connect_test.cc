#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/cipher.h"
#include "db/budgets.h"
#include "db/imp_procs.h"
#include "db/qry_sql.h"
#include "db_test.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::DbTest;
using testing::ScriptedQueryLibrary;
using testing::Packet;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kKey[] = "Brixa-Key-15";
constexpr char kConfiguredPassword[] = "tiger-limited";
constexpr char kPrivilegedUser[] = "qz_dba";
constexpr char kPrivilegedPassword[] = "Pr1v!Secret";
// The recorded text of a connectDb call, its three parts joined by bars. An empty user or password
// leaves its place empty, as in "demo.db||".
constexpr char kFirstConnect[] = "demo.db|scott|tiger-limited";
constexpr char kPrivilegedConnect[] = "demo.db|qz_dba|Pr1v!Secret";
// Compared byte for byte with the recorded statement, odd capitals included.
constexpr char kVersionSql[] = "select VerSion from v$instance";
constexpr char kCredentialsSql[] = "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5";
constexpr char kBanner[] = "SQL*Plus: Release 11.2.0.4.0 Production";
constexpr char kTableMissing[] = "ORA-00942: table or view does not exist";

const std::string kServerIs = "[CQrySQL::Connect]数据库服务器的版本号为:";
const std::string kClientIs = "[CQrySQL::Connect]数据库的客户端版本为:";
// Ends in a blank because the banner that could not be read follows it directly.
const std::string kNoClient =
    "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 ";
const std::string kSame = "[CQrySQL::Connect]数据库前后台版本一致";
const std::string kDifferent = "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险";


std::string Cipher(const std::string& password) { return testing::CipherText(kKey, password); }


std::string VersionAnswer(const std::string& version) { return Packet({"VERSION"}, {{version}}); }

// The cipher text is passed in ready made, so that a case can also give one that can't be
// decrypted.
std::string AccountAnswer(const std::string& user, const std::string& cipher) {
  return Packet({"VC_USER_NAME", "VC_PASSWORD"}, {{user, cipher}});
}

// Logger and database settings share one file. Level 0 lets the debug lines through, which some
// tests look for. The db text goes in as it is, so a test can add keys or leave some out.
std::string ConfigFile(const std::string& db) {
  return "<if-config><log><loglevel>0</loglevel><peropen>0</peropen><testpath></testpath></log><db>" + db +
         "</db></if-config>";
}

// The password stands here in plain text; after a connect the file holds its cipher text, which
// NoPasswordReachesTheLog relies on. There is no poolsize key, so the tests that use this section
// alone run with one context.
const std::string kDbSection = std::string("<dbname>demo.db</dbname><username>scott</username><password>") +
                               kConfiguredPassword + "</password><encryptkey>" + kKey + "</encryptkey>";

// The host's folder holds if-config.xml with the configured account and the
// logger at level 0; sqlplus prints kBanner.
class ConnectTest : public DbTest {
 protected:
  // The file is written and the kept settings are dropped before a test connects, or Connect would
  // use those of an earlier test. The log is cleared last, so that lines from the set-up don't
  // reach the tests' exact comparisons.
  void SetUp() override {
    DbTest::SetUp();
    folder_.Write("if-config.xml", ConfigFile(kDbSection));
    CQrySQL::ForgetSettingsForTesting();
    client_.ShowBanner(kBanner);
    qry_ = CQrySQL::GetInstance();
    ClearLog();
  }

  // The order matters: Connect asks for the version first and the account second, and each
  // fetchSql takes the next scripted answer.
  void ScriptAnswers(const std::string& version, const std::string& account) {
    library_.Script("fetchSql", 0, version.c_str());
    library_.Script("fetchSql", 0, account.c_str());
  }

  // The version agrees with kBanner, so this connect logs no error.
  void ScriptHealthyDatabase() {
    ScriptAnswers(VersionAnswer("11.2.0.4.0"), AccountAnswer(kPrivilegedUser, Cipher(kPrivilegedPassword)));
  }

  // The "dbname|user|password" of the last connect.
  std::string LastConnect() const {
    std::string text;
    // Each connect overwrites the one before it, so the last remains; without a connect the result
    // is empty.
    for (const testing::FakeCall& call : library_.Calls()) {
      if (call.entry == "connectDb") text = call.text;
    }
    return text;
  }

  testing::SqlplusOnPath client_;
  CQrySQL* qry_ = nullptr;
};

TEST_F(ConnectTest, ReplacesTheConfiguredAccountWithThePrivilegedOne) {
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  // The library counts contexts upward: the configured account got 1, and the privileged one gets
  // 2 although 1 has been closed by then.
  EXPECT_EQ(qry_->contextIndex, 2);
  // Each fetchSql is followed by a deleteP that gives its answer back. The first context is closed
  // only after both queries, since both run on it.
  EXPECT_THAT(library_.Entries(),
              ElementsAre("connectDb", "fetchSql", "deleteP", "fetchSql", "deleteP", "disConnectDb", "connectDb"));
  std::vector<testing::FakeCall> calls = library_.Calls();
  // The indexes below go up to 6, so the test must stop here if there are fewer calls.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].text, kFirstConnect);
  EXPECT_EQ(calls[1].text, kVersionSql);
  EXPECT_EQ(calls[1].context, 1);
  EXPECT_EQ(calls[3].text, kCredentialsSql);
  EXPECT_EQ(calls[3].context, 1);
  EXPECT_EQ(calls[5].context, 1);
  EXPECT_EQ(calls[6].text, kPrivilegedConnect);
  EXPECT_THAT(LogTexts(0), ::testing::Contains("从配置文件读取数据库配置:" + folder_.File("if-config.xml")));
}

// The warnings are the lines at level 2 and the errors those at level 3, each compared complete
// and in order.
struct VersionCase {
  const char* label;
  std::string answer;  // of the version query
  std::string banner;  // what sqlplus prints
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

class VersionTest : public ConnectTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ReportsBothVersionsAndWhetherTheyMatch) {
  client_.ShowBanner(GetParam().banner);
  ScriptAnswers(GetParam().answer, AccountAnswer(kPrivilegedUser, Cipher(kPrivilegedPassword)));

  // No case makes Connect fail: a missing or different version is only logged, and the change of
  // account still follows.
  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_THAT(LogTexts(2), ElementsAreArray(GetParam().warnings));
  EXPECT_THAT(LogTexts(3), ElementsAreArray(GetParam().errors));
  EXPECT_EQ(LastConnect(), kPrivilegedConnect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    ::testing::Values(
        VersionCase{"Equal",
                    VersionAnswer("11.2.0.4.0"),
                    kBanner,
                    {kServerIs + "11.2.0.4", kClientIs + "11.2.0.4", kSame},
                    {}},
        VersionCase{"Different",
                    VersionAnswer("12.1.0.2.0"),
                    kBanner,
                    {kServerIs + "12.1.0.2", kClientIs + "11.2.0.4"},
                    {kDifferent}},
        VersionCase{"SpaceAtIndexTenAndShortServerValue",
                    VersionAnswer(" 9.2.0"),
                    "0123456789 9.2.0   x",
                    {kServerIs + " 9.2.0", kClientIs + "9.2.0", kSame},
                    {}},
        VersionCase{"BannerOfTenBytes",
                    VersionAnswer("11.2.0.4.0"),
                    "0123 56789",
                    {kServerIs + "11.2.0.4", kNoClient + "0123 56789"},
                    {kDifferent}},
        VersionCase{"NothingOnEitherSide", Packet({"VERSION"}, {}), "", {kServerIs, kNoClient, kSame}, {}},
        VersionCase{"UnreadableServerAnswer",
                    "ORA-00000 <",
                    kBanner,
                    {kServerIs, kClientIs + "11.2.0.4"},
                    {kDifferent}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectTest, GoesOnWithoutSqlplus) {
  client_.RemoveSqlplus();
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  std::vector<std::string> warnings = LogTexts(2);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], kServerIs + "11.2.0.4");
  // The interpreter's complaint arrives as the banner.
  EXPECT_THAT(warnings[1], AnyOf(StartsWith(kNoClient), StartsWith(kClientIs)));
  // What the shell prints differs between platforms, so the test accepts either message but not a
  // real version.
  EXPECT_NE(warnings[1], kClientIs + "11.2.0.4");
  EXPECT_THAT(LogTexts(3), ElementsAre(kDifferent));
  EXPECT_EQ(LastConnect(), kPrivilegedConnect);
}

struct AccountCase {
  const char* label;
  std::string answer;  // of the credentials query
  std::string connect;
};

class AccountTest : public ConnectTest, public ::testing::WithParamInterface<AccountCase> {};

// The account comes from the answer alone, and Connect goes on with it even when parts are empty;
// the scripted library accepts them.
TEST_P(AccountTest, ConnectsWithWhatTheFirstRowGives) {
  ScriptAnswers(VersionAnswer("11.2.0.4.0"), GetParam().answer);

  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_EQ(LastConnect(), GetParam().connect);
  EXPECT_EQ(qry_->contextIndex, 2);
}

// Names are matched in whatever case and order the answer has them, and only its first row is
// used. Without a row, without the two fields or with an unreadable answer, both user and password
// are empty. A cipher text that can't be decrypted empties the password only.
INSTANTIATE_TEST_SUITE_P(
    Answers, AccountTest,
    ::testing::Values(
        AccountCase{"FirstRowByNameInAnyCase",
                    Packet({"vc_password", "Vc_User_Name"},
                           {{Cipher(kPrivilegedPassword), kPrivilegedUser}, {Cipher("other"), "other"}}),
                    kPrivilegedConnect},
        AccountCase{"NoRows", Packet({"VC_USER_NAME", "VC_PASSWORD"}, {}), "demo.db||"},
        AccountCase{"NoSuchFields", Packet({"USER_NAME", "PASSWORD"}, {{"qz_dba", Cipher("x")}}), "demo.db||"},
        AccountCase{"CipherRefused", AccountAnswer(kPrivilegedUser, "0123ABCD"), "demo.db|qz_dba|"},
        AccountCase{"Unreadable", "<DATAPACKET><ROWDATA>", "demo.db||"}),
    [](const auto& info) { return std::string(info.param.label); });

// The entries are the calls up to and including the release of the failed answer, and no more.
struct QueryFailureCase {
  const char* label;
  std::vector<std::pair<int32_t, std::string>> answers;  // of fetchSql in turn
  std::vector<std::string> entries;
  std::string error;
};

class QueryFailureTest : public ConnectTest, public ::testing::WithParamInterface<QueryFailureCase> {};

// After a failed query there is no disConnectDb and no second connectDb: context 1 stays open with
// the configured account. Connect returns -1, yet statements still run, which the last part of the
// test shows.
TEST_P(QueryFailureTest, KeepsTheConfiguredAccount) {
  for (const auto& [code, text] : GetParam().answers) library_.Script("fetchSql", code, text.c_str());

  EXPECT_EQ(qry_->Connect(), -1);

  EXPECT_EQ(qry_->contextIndex, 1);
  // The failed fetchSql has a deleteP as well, so the error text is given back like an answer.
  EXPECT_THAT(library_.Entries(), ElementsAreArray(GetParam().entries));
  EXPECT_THAT(LogTexts(3), ElementsAre(GetParam().error));
  std::string answer;
  ASSERT_EQ(qry_->Execute("select 1 from dual", &answer), 0);
  // The entries of Connect fill the indexes from 0, so their count is the index of the next call:
  // 3 in the Version case, 5 in the Credentials case.
  const testing::FakeCall statement = library_.Calls().at(GetParam().entries.size());
  EXPECT_EQ(statement.text, "select 1 from dual");
  EXPECT_EQ(statement.context, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryFailureTest,
    ::testing::Values(QueryFailureCase{"Version",
                                       {{-942, kTableMissing}},
                                       {"connectDb", "fetchSql", "deleteP"},
                                       std::string("[CQrySQL::Connect]无法获取数据库服务器版本号") + kTableMissing + "!"},
                      QueryFailureCase{"Credentials",
                                       {{0, VersionAnswer("11.2.0.4.0")}, {-942, kTableMissing}},
                                       {"connectDb", "fetchSql", "deleteP", "fetchSql", "deleteP"},
                                       std::string("[CQrySQL::Connect]无法获取数据库大权限用户名和密码:") +
                                           kTableMissing + "!"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectTest, ASecondCallDoesNothing) {
  ScriptHealthyDatabase();
  ASSERT_EQ(qry_->Connect(), 0);
  const std::size_t calls = library_.Calls().size();
  // From here an empty log means that the second call wrote nothing.
  ClearLog();

  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_EQ(library_.Calls().size(), calls);
  EXPECT_THAT(host_.log_lines(), IsEmpty());
  EXPECT_EQ(qry_->contextIndex, 2);
}

TEST_F(ConnectTest, ReadsTheSettingsOncePerProcess) {
  library_.Script("fetchSql", -942, kTableMissing);
  ASSERT_EQ(qry_->Connect(), -1);
  // Had Connect read the file again, it would now find another database and no account.
  folder_.Write("if-config.xml", ConfigFile("<dbname>other.db</dbname>"));
  // -1 stands for not connected. Without this the instance would still hold context 1 from the
  // failed attempt.
  qry_->contextIndex = -1;
  ClearLog();
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  // The first attempt made three calls, connectDb, fetchSql and deleteP, so index 3 is the
  // connectDb of the second.
  EXPECT_EQ(library_.Calls()[3].text, kFirstConnect);
  EXPECT_EQ(LastConnect(), kPrivilegedConnect);
  EXPECT_THAT(LogTexts(0), ::testing::Not(::testing::Contains(StartsWith("从配置文件读取数据库配置:"))));
}

TEST_F(ConnectTest, WithoutSettingsConnectsNothing) {
  CQZLog::GetInstance();  // the logger keeps its level 0 without the file
  ASSERT_TRUE(Env::Default()->RemoveFile(folder_.File("if-config.xml")));

  EXPECT_EQ(qry_->Connect(), -1);

  // The number stays at -1 and the library is not called at all.
  EXPECT_EQ(qry_->contextIndex, -1);
  EXPECT_THAT(library_.Entries(), IsEmpty());
  EXPECT_THAT(LogTexts(3),
              ElementsAre("[CQrySQL::Connect]读取数据库配置失败，配置文件:" + folder_.File("if-config.xml") + "!"));
}

// The logger and the settings loader find the file through one look-up: a
// name in other letters serves both (the debug lines pass at its level 0).
TEST_F(ConnectTest, FindsTheSettingsWhateverTheCaseOfTheFileName) {
  const std::string text = testing::ReadBytes(folder_.File("if-config.xml"));
  ASSERT_TRUE(Env::Default()->RemoveFile(folder_.File("if-config.xml")));
  folder_.Write("IF-CONFIG.XML", text);
  // Makes the logger look for its file again under the new name. With the old logger only the
  // settings loader would be put to the test.
  CQZLog::ResetForTesting();
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_EQ(LastConnect(), kPrivilegedConnect);
  EXPECT_THAT(LogTexts(0), ::testing::Contains("从配置文件读取数据库配置:" + folder_.File("IF-CONFIG.XML")));
}

TEST_F(ConnectTest, NoPasswordReachesTheLog) {
  ScriptHealthyDatabase();

  ASSERT_EQ(qry_->Connect(), 0);

  ASSERT_EQ(LastConnect(), kPrivilegedConnect);
  // This and the checks around it keep the search below from passing for nothing: the privileged
  // account was used, the password was written back to the file as cipher text, and there are
  // debug lines to search.
  ASSERT_NE(testing::ReadBytes(folder_.File("if-config.xml")).find(Cipher(kConfiguredPassword)), std::string::npos);
  ASSERT_THAT(LogTexts(0), ::testing::Not(IsEmpty()));
  // Both passwords, plain and as cipher text, and the privileged user's name. The configured
  // user's name is not among them.
  const std::vector<std::string> secrets = {kConfiguredPassword, Cipher(kConfiguredPassword), kPrivilegedUser,
                                            kPrivilegedPassword, Cipher(kPrivilegedPassword)};
  for (const host::LogLine& line : host_.log_lines()) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text << " holds " << secret;
    }
  }
}

// The pool: the bootstrap opens the further contexts with the account it
// ends on, and statements of many threads share them.
class PoolTest : public ConnectTest {
 protected:
  // The db section with these budget keys after the four.
  void WriteBudgets(const std::string& keys) { folder_.Write("if-config.xml", ConfigFile(kDbSection + keys)); }

  // Connects with a healthy database and forgets the calls.
  void ConnectPool(const std::string& keys) {
    // The keys go in before Connect, since the settings are read only once.
    WriteBudgets(keys);
    ScriptHealthyDatabase();
    ASSERT_EQ(qry_->Connect(), 0);
    library_.Reset();
    ClearLog();
  }

  std::vector<std::string> ConnectTexts() const {
    std::vector<std::string> texts;
    for (const testing::FakeCall& call : library_.Calls()) {
      if (call.entry == "connectDb") texts.push_back(call.text);
    }
    return texts;
  }

  void ShareAmongSixteenThreads(const std::string& keys, std::size_t contexts);

  // The context of the first recorded call of `entry` with `text`; 0 for none.
  int32_t ContextOf(const std::string& entry, const std::string& text = std::string()) const {
    // An empty text matches whichever call of the entry comes first. 0 can mean none because the
    // contexts here start at 1.
    for (const testing::FakeCall& call : library_.Calls()) {
      if (call.entry == entry && (text.empty() || call.text == text)) return call.context;
    }
    return 0;
  }
};

TEST_F(PoolTest, OpensTheFurtherContextsWithThePrivilegedAccount) {
  WriteBudgets("<poolsize>4</poolsize>");
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  // Context 1 belonged to the configured account and is closed, so the pool of four is made of 2
  // to 5. That takes five connects, one more than the pool size.
  EXPECT_THAT(qry_->Contexts(), ElementsAre(2, 3, 4, 5));
  EXPECT_THAT(ConnectTexts(), ElementsAre(kFirstConnect, kPrivilegedConnect, kPrivilegedConnect, kPrivilegedConnect,
                                          kPrivilegedConnect));
}

TEST_F(PoolTest, AFailedQueryOpensThemWithTheConfiguredAccount) {
  WriteBudgets("<poolsize>3</poolsize>");
  library_.Script("fetchSql", -942, kTableMissing);

  EXPECT_EQ(qry_->Connect(), -1);

  // Here context 1 stays open and counts towards the pool of three, so only two more connects
  // follow.
  EXPECT_THAT(qry_->Contexts(), ElementsAre(1, 2, 3));
  EXPECT_THAT(ConnectTexts(), ElementsAre(kFirstConnect, kFirstConnect, kFirstConnect));
}

// 16 threads, each statement its own text: every answer is its own
// statement's, and no more threads are inside the library at once than the
// pool has contexts.
void PoolTest::ShareAmongSixteenThreads(const std::string& keys, std::size_t contexts) {
  ConnectPool(keys);
  ASSERT_EQ(qry_->Contexts().size(), contexts);
  constexpr int kThreads = 16;
  constexpr int kStatements = 25;
  const std::string big(64 * 1024, 'x');
  std::vector<int> wrong(kThreads, 0);
  testing::RunTogether(kThreads, [&](int thread) {
    for (int i = 0; i < kStatements; ++i) {
      // Every fifth answer is big.
      const std::string sql = "select " + std::to_string(thread) + ", " + std::to_string(i) + (i % 5 == 0 ? big : "");
      std::string answer;
      if (qry_->Execute(sql, &answer) != 0 || answer != sql) ++wrong[thread];
    }
  });
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_LE(library_.MostInside(), static_cast<int32_t>(contexts));
  const std::vector<int32_t> opened = qry_->Contexts();
  for (const testing::FakeCall& call : library_.Calls()) {
    if (call.entry == "fetchSql") {
      EXPECT_THAT(opened, ::testing::Contains(call.context));
    }
  }
}

TEST_F(PoolTest, APoolOfFourServesSixteenThreads) { ShareAmongSixteenThreads("<poolsize>4</poolsize>", 4); }

// Without the key: one context, every statement one at a time.
TEST_F(PoolTest, TheDefaultPoolRunsEveryStatementOneAtATime) {
  ShareAmongSixteenThreads("", 1);
  EXPECT_EQ(library_.MostInside(), 1);
}

// One statement is held inside the library; another runs and ends beside it
// on the other context (with one context it would wait for the first).
TEST_F(PoolTest, StatementsRunOnDifferentContextsAtOnce) {
  ConnectPool("<poolsize>2</poolsize>");
  // Set before the thread starts, or the statement could run through without being held.
  library_.HoldStatement("select 'held'");
  std::string held_answer;
  std::thread held([&] { EXPECT_EQ(qry_->Execute("select 'held'", &held_answer), 0); });
  while (library_.Inside() < 1) std::this_thread::yield();

  std::string answer;
  // Runs on the test's own thread while the other statement is still held. With a single context
  // this call would not return.
  EXPECT_EQ(qry_->Execute("select 'beside'", &answer), 0);
  EXPECT_EQ(answer, "select 'beside'");

  // An empty text lets the held statement go. It has to come before join, which would otherwise
  // wait forever.
  library_.HoldStatement("");
  held.join();
  EXPECT_EQ(held_answer, "select 'held'");
  EXPECT_EQ(library_.MostInside(), 2);
  EXPECT_NE(ContextOf("fetchSql", "select 'held'"), ContextOf("fetchSql", "select 'beside'"));
}

TEST_F(PoolTest, ALostConnectionIsRepairedOnItsOwnContextOnly) {
  ConnectPool("<poolsize>2</poolsize>");
  library_.HoldStatement("select 'held'");
  std::thread held([&] {
    std::string answer;
    EXPECT_EQ(qry_->Execute("select 'held'", &answer), 0);
  });
  while (library_.Inside() < 1) std::this_thread::yield();
  // Scripted only once the held statement is inside the library, so that the failure goes to the
  // next statement and not to the held one.
  library_.Script("fetchSql", -3113, "ORA-03113: end-of-file on communication channel");

  std::string answer;
  // The caller gets 0 and the right answer although the first fetchSql failed: Execute reconnects
  // and sends the statement again.
  EXPECT_EQ(qry_->Execute("select 'beside'", &answer), 0);

  library_.HoldStatement("");
  held.join();
  EXPECT_EQ(answer, "select 'beside'");
  const int32_t lost = ContextOf("fetchSql", "select 'beside'");
  EXPECT_EQ(ContextOf("reLinkDb"), lost);
  EXPECT_NE(ContextOf("fetchSql", "select 'held'"), lost);
  const std::vector<std::string> entries = library_.Entries();
  // Exactly one reconnect, so the context of the held statement was left alone.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "reLinkDb"), 1);
}

// The limits of the settings reach every context the bootstrap connects,
// and a context again after its reconnect; without limits setLimits is not
// called. On the 32-bit build maxbytes has a default of its own.
struct LimitsCase {
  // No value in limits means that setLimits must not have been called on the context.
  const char* label;
  std::string keys;
  std::optional<FakeQryLimits> limits;
};

class PoolLimitsTest : public PoolTest, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(PoolLimitsTest, ReachEveryContextAndAReconnectedOne) {
  WriteBudgets("<poolsize>3</poolsize>" + GetParam().keys);
  ScriptHealthyDatabase();
  ASSERT_EQ(qry_->Connect(), 0);
  ASSERT_THAT(qry_->Contexts(), ElementsAre(2, 3, 4));

  const std::optional<FakeQryLimits> expected = GetParam().limits;
  // Context 1 is checked too, although it was closed when the account changed: it had its limits
  // for the two queries of the bootstrap.
  for (int32_t context : {1, 2, 3, 4}) {
    SCOPED_TRACE(context);
    const std::optional<FakeQryLimits> limits = library_.Limits(context);
    ASSERT_EQ(limits.has_value(), expected.has_value());
    if (!expected) continue;
    EXPECT_EQ(limits->calls, 1);
    EXPECT_EQ(limits->timeout_seconds, expected->timeout_seconds);
    EXPECT_EQ(limits->max_rows, expected->max_rows);
    EXPECT_EQ(limits->max_bytes, expected->max_bytes);
  }

  library_.Script("fetchSql", -3113, "ORA-03113: end-of-file on communication channel");
  std::string answer;
  ASSERT_EQ(qry_->Execute("select 1 from dual", &answer), 0);
  // The reconnect keeps the context's number, so the limits are looked up under the one that
  // reLinkDb was given.
  const std::optional<FakeQryLimits> again = library_.Limits(ContextOf("reLinkDb"));
  EXPECT_EQ(again.has_value(), expected.has_value());
  if (again) {
    // One call after the connect and one after the reconnect.
    EXPECT_EQ(again->calls, 2);
  }
  EXPECT_THAT(LogTexts(3), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PoolLimitsTest,
    ::testing::Values(
        LimitsCase{"AllGiven", "<timeout>5</timeout><maxrows>1000</maxrows><maxbytes>65536</maxbytes>",
                   FakeQryLimits{1, 5, 1000, 65536}},
        LimitsCase{"NoneGiven", "", std::nullopt},
        LimitsCase{"AllOff", "<timeout>0</timeout><maxrows>0</maxrows><maxbytes>0</maxbytes>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PoolTest, ARefusedLimitIsLogged) {
  WriteBudgets("<timeout>5</timeout>");
  library_.Script("setLimits", -1);
  ScriptHealthyDatabase();

  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_THAT(LogTexts(3), ElementsAre("[CQrySQL::SetLimits]查询库拒绝了上下文1的限制：timeout=5，maxrows=0，maxbytes=0"));
}

// A closed vendor library lacks setLimits: the limits are not in force,
// which one error line says, and statements run all the same.
class PoolWithoutSetLimitsTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    ASSERT_TRUE(nolimits_.loaded());
    // Drops the instance made with the usual library before the other name is set. The pointer
    // from the base set-up is of no use after this and is fetched again below.
    CQrySQL::ResetForTesting();
    SetQueryLibraryNameForTesting(ScriptedQueryLibrary::WithoutSetLimitsPath());
    qry_ = CQrySQL::GetInstance();
  }
  void TearDown() override {
    EXPECT_THAT(nolimits_.Faults(), IsEmpty());
    EXPECT_EQ(nolimits_.Outstanding(), 0);
    PoolTest::TearDown();
  }

  ScriptedQueryLibrary nolimits_{ScriptedQueryLibrary::WithoutSetLimitsPath()};
};

TEST_F(PoolWithoutSetLimitsTest, RunsWithoutThemAndSaysSoOnce) {
  WriteBudgets("<poolsize>3</poolsize><timeout>5</timeout>");
  // The answers go to nolimits_, as this is the library Connect calls here. ScriptHealthyDatabase
  // would script the other one.
  nolimits_.Script("fetchSql", 0, VersionAnswer("11.2.0.4.0").c_str());
  nolimits_.Script("fetchSql", 0, AccountAnswer(kPrivilegedUser, Cipher(kPrivilegedPassword)).c_str());

  EXPECT_EQ(qry_->Connect(), 0);

  // Four contexts were connected, the first with the configured account and three for the pool,
  // yet the line appears once.
  EXPECT_THAT(LogTexts(3), ElementsAre("[CQrySQL::SetLimits]查询库qrydll.dll没有setLimits，配置的timeout、maxrows和"
                                       "maxbytes不起作用"));
  EXPECT_EQ(qry_->Contexts().size(), 3u);
  std::string answer;
  EXPECT_EQ(qry_->Execute("select 1 from dual", &answer), 0);
  EXPECT_EQ(answer, "select 1 from dual");
  // The usual library got no call, so the statements above did run in the one without setLimits.
  EXPECT_THAT(library_.Entries(), IsEmpty());
}

// No key at all (the default on every build, the 32-bit one included), or
// every limit turned off: nothing to say.
class PoolWithoutSetLimitsOrLimitsTest : public PoolWithoutSetLimitsTest,
                                         public ::testing::WithParamInterface<const char*> {};

TEST_P(PoolWithoutSetLimitsOrLimitsTest, SaysNothing) {
  WriteBudgets(GetParam());
  nolimits_.Script("fetchSql", 0, VersionAnswer("11.2.0.4.0").c_str());
  nolimits_.Script("fetchSql", 0, AccountAnswer(kPrivilegedUser, Cipher(kPrivilegedPassword)).c_str());

  EXPECT_EQ(qry_->Connect(), 0);

  EXPECT_THAT(LogTexts(3), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Budgets, PoolWithoutSetLimitsOrLimitsTest,
                         ::testing::Values("", "<timeout>0</timeout><maxbytes>0</maxbytes>"));

struct RefusalCase {
  const char* label;
  // A positive code is the number of the new context and needs no text; -1 refuses the connect,
  // and its text goes into the log line.
  std::vector<std::pair<int32_t, const char*>> connects;  // connectDb's answers in turn
  std::string message;
};

class ConnectDeathTest : public ConnectTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectDeathTest, ARefusedConnectEndsTheProcess) {
  folder_.Write("if-config.xml", ConfigFile(kDbSection + "<poolsize>3</poolsize>"));
  for (const auto& [code, text] : GetParam().connects) library_.Script("connectDb", code, text);
  ScriptHealthyDatabase();
  // The statement runs in a child process, because the refused connect ends it. The pattern is
  // matched against the child's standard error, so the log lines are printed there first.
  EXPECT_EXIT(
      {
        testing::PrintLogLinesOnStandardError();
        qry_->Connect();
      },
      ::testing::ExitedWithCode(testing::kExitStatusMinusOne),
      testing::LogLinePattern(testing::kErrorLevel, "terrible Error " + GetParam().message + " 数据库连接失败进程退出!!!"));
}

// The refusal comes at the first, the second and the fourth connect. With a pool of three the
// fourth is the last one: one for the configured account, then three for the privileged one.
INSTANTIATE_TEST_SUITE_P(
    Connects, ConnectDeathTest,
    ::testing::Values(RefusalCase{"Configured",
                                  {{-1, "ORA-01017: invalid username/password; logon denied"}},
                                  "ORA-01017: invalid username/password; logon denied"},
                      RefusalCase{"Privileged",
                                  {{1, nullptr}, {-1, "ORA-01031: insufficient privileges"}},
                                  "ORA-01031: insufficient privileges"},
                      RefusalCase{"FurtherContext",
                                  {{1, nullptr}, {2, nullptr}, {3, nullptr}, {-1, "ORA-12520: no handler available"}},
                                  "ORA-12520: no handler available"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brixa
