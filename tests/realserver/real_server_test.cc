// The plug-in, the real query library and the host harness against a real
// PostgreSQL 15 server: the bootstrap from if-config.xml, GBK texts through
// templates and instant queries, a backend terminated under the plug-in, a
// server that stays down, backends killed and the server restarted under a
// load of eight threads, and a server that refuses the configured account.
//
// The program runs a server of its own, made by the global environment below
// with the tables of fixture.sql: creating the two accounts takes a
// superuser, which the shared server of scripts/test does not offer. The
// cases skip unless BRIXA_PG_CONNINFO says that PostgreSQL runs here. CTest
// runs each case in a process of its own, so each meets a fresh server.
//
// The plug-in bootstraps once per process and keeps the host objects it
// found: PluginOnRealServer bootstraps in its suite set-up, and leaves the
// server up and the plug-in connected after every case. The refused account
// needs a bootstrap of its own and runs brixa-host as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cipher.h"
#include "platform/platform.h"
#include "realserver/own_postgres.h"
#include "realserver/hosted_plugin.h"
#include "realserver/plugin_texts.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::OwnPostgres;
using testing::ReadBytes;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testing::HostFolder;
using testing::InstantQuery;
using testing::kReader;
using testing::kReconnected;
using testing::kReconnectFailed;
using testing::kReconnecting;
using testing::kRoot;
using testing::kZhangsFunds;
using testing::kZhangsFundsReply;
constexpr const char* kKey = testing::kRealServerKey;

// Sixteen random hexadecimal digits: the longest password the cipher takes.
std::string RandomPassword() {
  std::random_device random;
  std::ostringstream text;
  for (int i = 0; i < 4; ++i) text << std::hex << std::setw(4) << std::setfill('0') << (random() & 0xffff);
  return text.str();
}

std::string Cipher(const std::string& password) { return testing::CipherText(kKey, password); }

// The program's server, null when PostgreSQL does not run here, and the
// password of the configured account. rs_root's password is random as well
// and known only to qzuserpassword, as its cipher text.
OwnPostgres* g_server = nullptr;
std::string g_reader_password;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("BRIXA_PG_CONNINFO") == nullptr) return;
    auto server = std::make_unique<OwnPostgres>();
    ASSERT_TRUE(server->Start());
    server->Admin(ReadBytes(FIXTURE_SQL));
    g_reader_password = RandomPassword();
    const std::string root_password = RandomPassword();
    server->Admin(std::string("alter role ") + kReader + " password '" + g_reader_password + "'; alter role " +
                  kRoot + " password '" + root_password + "'; insert into qzuserpassword values ('" + kRoot +
                  "', '" + Cipher(root_password) + "', 5)");
    g_server = server.release();
  }
  void TearDown() override {
    delete g_server;
    g_server = nullptr;
  }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The first line of `text` that holds `part`, or empty.
std::string LineWith(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(part) != std::string::npos) return line;
  }
  return std::string();
}

class PluginOnRealServer : public testing::HostedPluginSuite {
 protected:
  static void SetUpTestSuite() {
    if (g_server != nullptr) Bootstrap(g_server->dbname(), g_reader_password, "select current_user");
  }

  void SetUp() override {
    if (g_server == nullptr) GTEST_SKIP() << "set BRIXA_PG_CONNINFO to run";
    ClearHostLog();
  }
};

TEST_F(PluginOnRealServer, FirstRequestBootstrapsFromTheConfigurationAndRunsAsThePrivilegedRole) {
  EXPECT_EQ(*first_reply_,
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
            "<FIELD attrname=\"CURRENT_USER\" fieldtype=\"1\" WIDTH=\"7\"/>\n</METADATA>\n<ROWDATA>\n"
            "<ROW CURRENT_USER=\"rs_root\" />\n</ROWDATA>\n</DATAPACKET>");
  const std::string file = ReadBytes(folder_->dir().File("if-config.xml"));
  EXPECT_THAT(file, HasSubstr("<password>" + Cipher(g_reader_password) + "</password>"));
  EXPECT_THAT(file, Not(HasSubstr(g_reader_password)));
  // The server's v$instance and the sqlplus stand-in were both read.
  EXPECT_THAT(*bootstrap_log_, Contains("[CQrySQL::Connect]数据库服务器的版本号为:11.2.0.4"));
  EXPECT_THAT(*bootstrap_log_, Contains("[CQrySQL::Connect]数据库前后台版本一致"));
}

TEST_F(PluginOnRealServer, TemplatesAndInstantQueriesAnswerInGbk) {
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  EXPECT_EQ(Call(testing::kNoteQuery), testing::kNoteReply);
}

TEST_F(PluginOnRealServer, TerminatedBackendIsReconnectedOnceUnderThePrivilegedRole) {
  EXPECT_EQ(g_server->Admin(std::string("select pg_terminate_backend(pid, 60000) from pg_stat_activity "
                                        "where usename = '") + kRoot + "'"),
            std::vector<std::string>{"t"});
  // Only rs_root may read the template and the funds.
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(log, Contains(kReconnecting).Times(1));
  EXPECT_THAT(log, Contains(kReconnected).Times(1));
}

TEST_F(PluginOnRealServer, ServerThatStaysDownGivesTheDatabasesMessageAndTheHostLivesOn) {
  // Stopped at once, as by a crash: the connection drops (-3113).
  ASSERT_TRUE(g_server->Stop("immediate"));
  const std::string reply = Call(InstantQuery("select vc_fund_name from fund"));
  EXPECT_THAT(reply, StartsWith("<DATAPACKET><ErrorMsg code=\"-1\" msg=\"查询失败，错误消息："));
  EXPECT_THAT(reply, HasSubstr("server closed the connection unexpectedly"));
  EXPECT_THAT(reply, EndsWith("\"/></DATAPACKET>"));
  // One reconnect, which found the server's port closed.
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(log, Contains(kReconnecting).Times(1));
  EXPECT_THAT(log, Contains(AllOf(StartsWith(kReconnectFailed), HasSubstr("Connection refused"))).Times(1));
  EXPECT_THAT(log, Not(Contains(kReconnected)));

  // The server is back: the next request repairs the connection.
  ASSERT_TRUE(g_server->Start());
  host_->Clear();
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  EXPECT_THAT(LogTexts(), Contains(kReconnected).Times(1));
}

// Eight host threads share 2,000 instant queries, each asking for its own
// number, while the admin connection terminates the plug-in's backends three
// times and the server is once stopped at once and started again. A fault
// starts when a given number of replies have come; the requests a little
// further on wait until it is done, so that load is left after every fault
// whatever the speed of the machine.
TEST_F(PluginOnRealServer, BackendKilledUnderLoadOfEightThreadsAnswersEveryRequestAndRecovers) {
  constexpr int kRequests = 2000;
  constexpr int kThreads = 8;
  constexpr const char* kFailure = testing::kFailureStart;
  // The replies answered before each fault; the last fault is the restart.
  const std::vector<int> fault_after = {150, 500, 850, 1200};
  constexpr int kHeadroom = 200;

  std::vector<std::string> replies(kRequests);
  std::atomic<int> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  std::size_t faults_done = 0;

  auto worker = [&] {
    for (int n = next++; n < kRequests; n = next++) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return faults_done == fault_after.size() || n < fault_after[faults_done] + kHeadroom;
        });
      }
      replies[n] = Call(InstantQuery("select " + std::to_string(n) + " as n"));
      std::lock_guard<std::mutex> lock(mutex);
      ++answered;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker);

  for (std::size_t fault = 0; fault < fault_after.size(); ++fault) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return answered >= fault_after[fault]; });
    }
    if (fault + 1 < fault_after.size()) {
      g_server->Admin(std::string("select pg_terminate_backend(pid, 60000) from pg_stat_activity where usename = '") +
                      kRoot + "'");
      // Only spreads the kills over the load.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      EXPECT_TRUE(g_server->Stop("immediate"));
      EXPECT_TRUE(g_server->Start());
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++faults_done;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();

  int failures = 0;
  int wrong = 0;
  for (int n = 0; n < kRequests; ++n) {
    const std::string& reply = replies[n];
    if (reply.rfind(kFailure, 0) == 0) {
      ++failures;
    } else if (reply.find("N=\"" + std::to_string(n) + "\"") == std::string::npos) {
      if (++wrong <= 5) ADD_FAILURE() << "request " << n << " answered: [" << reply << "]";
    }
  }
  EXPECT_EQ(wrong, 0);
  const std::vector<std::string> log = LogTexts();
  int reconnects = 0;
  for (const std::string& text : log) reconnects += text == kReconnecting;
  RecordProperty("failures", failures);
  RecordProperty("reconnects", reconnects);
  EXPECT_GT(failures + reconnects, 0) << "no fault reached the plug-in";

  EXPECT_THAT(Call(InstantQuery("select 4242 as n")), HasSubstr("<ROW N=\"4242\" />"));
}

// The port of "pg:host=127.0.0.1 port=N dbname=brixa".
std::string PortOf(const std::string& dbname) {
  const std::size_t start = dbname.find("port=") + 5;
  return dbname.substr(start, dbname.find(' ', start) - start);
}

// rs_root's sessions read a backslash as an escape unless the query library
// says otherwise (fixture.sql): over libpq here, over psqlODBC in a host
// process of its own (the plug-in bootstraps once per process).
TEST_F(PluginOnRealServer, AQueryNameThatWouldEndTheLiteralEarlyNamesNoTemplate) {
  const std::string reply = Call(testing::kLiteralBreakingName);
  EXPECT_THAT(reply, Not(HasSubstr(testing::kSecretPassword)));
  EXPECT_THAT(reply, HasSubstr(testing::kNoSuchTemplate));
}

TEST(HostProcessOnRealServer, OverOdbcAQueryNameThatWouldEndTheLiteralEarlyNamesNoTemplate) {
  if (g_server == nullptr) GTEST_SKIP() << "set BRIXA_PG_CONNINFO to run";
  std::unique_ptr<HostFolder> folder =
      testing::RealServerFolder(testing::PostgresOdbcDbname(PortOf(g_server->dbname())), g_reader_password);
  const std::string reply = folder->dir().File("reply");
  const std::string log = folder->dir().File("log");
  const std::string request = folder->dir().Write("request", testing::kLiteralBreakingName);
  const std::string command = "'" + testing::ProgramPath("brixa-host") + "' call --dir '" + folder->dir().path() +
                              "' --raw '@" + request + "' >'" + reply + "' 2>'" + log + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_THAT(ReadBytes(reply), Not(HasSubstr(testing::kSecretPassword)));
  EXPECT_THAT(ReadBytes(reply), HasSubstr(testing::kNoSuchTemplate)) << ReadBytes(log);
}

// brixa-host prints the log as "level context text" lines in UTF-8.
TEST(HostProcessOnRealServer, RefusedConfiguredAccountEndsTheHostWithTheServersMessage) {
  if (g_server == nullptr) GTEST_SKIP() << "set BRIXA_PG_CONNINFO to run";
  std::unique_ptr<HostFolder> folder = testing::RealServerFolder(g_server->dbname(), RandomPassword());
  const std::string reply = folder->dir().File("reply");
  const std::string log = folder->dir().File("log");
  const std::string command = "'" + testing::ProgramPath("brixa-host") + "' call --dir '" + folder->dir().path() +
                              "' '<q queryName=\"funds\" queryCondition=\"\"/>' >'" + reply + "' 2>'" + log + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(255, WEXITSTATUS(status));
  EXPECT_EQ("", ReadBytes(reply));

  const std::string line = LineWith(ReadBytes(log), "terrible Error ");
  EXPECT_THAT(line, StartsWith("3 "));
  EXPECT_THAT(line, HasSubstr(std::string("password authentication failed for user \"") + kReader + "\""));
  EXPECT_THAT(line, EndsWith(u8" 数据库连接失败进程退出!!!"));
}

}  // namespace
}  // namespace brixa
