// The Windows products end to end under Wine: the plug-in brixa_query.dll,
// hosted as brixa-host.exe hosts it, loads our qrydll.dll from the program's
// folder, which reaches a real PostgreSQL 15 server through odbc32.dll and
// psqlODBC: the first-request bootstrap with the password written back,
// templates and instant queries with GBK texts, a terminated session
// repaired by one reconnect, and a server that stays down while the host
// lives on.
//
// run_with_server.py runs this program beside a server of its own with the
// tables of fixture.sql and serves the "@server" requests of ServerRequest
// (a program under Wine can neither stop a server nor run psql). The cases
// skip when it gives no server (BRIXA_OWN_PG_PORT). The plug-in bootstraps
// once per process: the suite set-up sends the first request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "realserver/hosted_plugin.h"
#include "realserver/plugin_texts.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::InstantQuery;
using testing::kReconnected;
using testing::kReconnectFailed;
using testing::kReconnecting;
using testing::kRoot;
using testing::kZhangsFunds;
using testing::kZhangsFundsReply;

constexpr char kReaderPassword[] = "rs-reader-7c1e";
constexpr char kRootPassword[] = "rs-root-93ab";

// One request to run_with_server.py, one line of answer.
std::string ServerRequest(const std::string& request) {
  std::printf("@server %s\n", request.c_str());
  std::fflush(stdout);
  char line[4096] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr) return "failed";
  std::string answer(line);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

std::string ServerPort() {
  const char* port = std::getenv("BRIXA_OWN_PG_PORT");
  return port != nullptr ? port : "";
}

class WindowsProducts : public testing::HostedPluginSuite {
 protected:
  static void SetUpTestSuite() {
    if (ServerPort().empty()) return;
    ASSERT_EQ("", ServerRequest(std::string("sql alter role ") + testing::kReader + " password '" + kReaderPassword +
                                "'; alter role " + kRoot + " password '" + kRootPassword +
                                "'; insert into qzuserpassword values ('" + kRoot + "', '" +
                                testing::CipherText(testing::kRealServerKey, kRootPassword) + "', 5)"));
    Bootstrap(testing::PostgresOdbcDbname(ServerPort()), kReaderPassword, "select current_user::text as who");
  }

  void SetUp() override {
    if (ServerPort().empty()) GTEST_SKIP() << "run by run_with_server.py with BRIXA_PG_CONNINFO set";
    ClearHostLog();
  }
};

TEST_F(WindowsProducts, FirstRequestBootstrapsAndWritesThePasswordBack) {
  EXPECT_EQ(*first_reply_,
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
            "<FIELD attrname=\"WHO\" fieldtype=\"1\" WIDTH=\"7\"/>\n</METADATA>\n<ROWDATA>\n"
            "<ROW WHO=\"rs_root\" />\n</ROWDATA>\n</DATAPACKET>");
  const std::string file = testing::ReadBytes(folder_->dir().File("if-config.xml"));
  EXPECT_THAT(file, HasSubstr("<password>" + testing::CipherText(testing::kRealServerKey, kReaderPassword) +
                              "</password>"));
  EXPECT_THAT(file, Not(HasSubstr(kReaderPassword)));
  EXPECT_THAT(*bootstrap_log_, Contains("[CQrySQL::Connect]数据库服务器的版本号为:11.2.0.4"));
}

TEST_F(WindowsProducts, TemplatesAndInstantQueriesAnswerInGbk) {
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  EXPECT_EQ(Call(testing::kNoteQuery), testing::kNoteReply);
}

// rs_root's sessions read a backslash as an escape unless the query library
// says otherwise (fixture.sql).
TEST_F(WindowsProducts, AQueryNameThatWouldEndTheLiteralEarlyNamesNoTemplate) {
  const std::string reply = Call(testing::kLiteralBreakingName);
  EXPECT_THAT(reply, Not(HasSubstr(testing::kSecretPassword)));
  EXPECT_THAT(reply, HasSubstr(testing::kNoSuchTemplate));
}

TEST_F(WindowsProducts, TerminatedSessionIsRepairedByOneReconnect) {
  EXPECT_EQ("t", ServerRequest(std::string("sql select pg_terminate_backend(pid, 60000) from pg_stat_activity "
                                           "where usename = '") + kRoot + "'"));
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(log, Contains(kReconnecting).Times(1));
  EXPECT_THAT(log, Contains(kReconnected).Times(1));
}

TEST_F(WindowsProducts, ServerThatStaysDownGivesAFailureReplyAndTheHostLivesOn) {
  ASSERT_EQ("ok", ServerRequest("stop immediate"));
  const std::string reply = Call(InstantQuery("select vc_fund_name from fund"));
  EXPECT_THAT(reply, StartsWith(testing::kFailureStart));
  EXPECT_THAT(reply, EndsWith("\"/></DATAPACKET>"));
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(log, Contains(kReconnecting).Times(1));
  EXPECT_THAT(log, Contains(AllOf(StartsWith(kReconnectFailed), HasSubstr("127.0.0.1"))).Times(1));
  EXPECT_THAT(log, Not(Contains(kReconnected)));

  ASSERT_EQ("ok", ServerRequest("start"));
  host_->Clear();
  EXPECT_EQ(Call(kZhangsFunds), kZhangsFundsReply);
  EXPECT_THAT(LogTexts(), Contains(kReconnected).Times(1));
}

}  // namespace
}  // namespace brixa
