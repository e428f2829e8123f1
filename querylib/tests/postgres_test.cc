// The query library over PostgreSQL. These cases need a server: they run
// when BRIXA_PG_CONNINFO (for example "pg:host=127.0.0.1 port=5433
// dbname=brixa"), BRIXA_PG_USER and BRIXA_PG_PASSWORD are set, and skip
// otherwise. pg_server.sh starts a server and prints these settings.
//
// Every case works in temporary tables of its own session, so cases may run
// side by side against one server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "query_library_client.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::TempDir;

constexpr char kEmptyPacket[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<DATAPACKET>\n<METADATA>\n</METADATA>\n<ROWDATA>\n</ROWDATA>\n"
    "</DATAPACKET>";

// The password stays out of `conninfo`, and connections pass user and password as separate
// arguments. `uri` is filled when the script of OwnServer reports it and is empty for a server
// taken from the environment.
struct Server {
  std::string conninfo;
  std::string uri;
  std::string user;
  std::string password;
};

// A single unset variable gives nullopt, on which the cases skip. A variable set to an empty text
// counts as set.
std::optional<Server> ServerFromEnvironment() {
  const char* conninfo = std::getenv("BRIXA_PG_CONNINFO");
  const char* user = std::getenv("BRIXA_PG_USER");
  const char* password = std::getenv("BRIXA_PG_PASSWORD");
  if (conninfo == nullptr || user == nullptr || password == nullptr) return std::nullopt;
  return Server{conninfo, "", user, password};
}

// Being in the unnamed namespace, this hides the function of the same name in
// query_library_client.h for the calls below.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new fixture object for each case, so each case has a session of its own in
// `context_`. Temporary tables end with that session, which is why cases can use short table names
// without clashing.
class QrydllPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
    context_ = Open();
    ASSERT_GE(context_, 0);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp. `context_` is then still negative and
    // there is no session to give back.
    if (context_ >= 0) {
      EXPECT_EQ(0, Qrydll().disConnectDb(context_));
    }
  }

  // ASSERT macros need a void function, so a failed connection is recorded with EXPECT and the
  // negative index is still returned. Callers that go on to use the index check it themselves.
  int32_t Open() const {
    Connected connected = Connect(server_->conninfo, server_->user, server_->password);
    EXPECT_GE(connected.index, 0) << connected.message;
    return connected.index;
  }
  // For statements that must succeed. A failure is recorded but does not end the case: the caller
  // then gets the error message instead of a packet.
  std::string Run(const std::string& sql) {
    Answer answer = Fetch(context_, sql);
    EXPECT_EQ(0, answer.code) << sql << ": " << answer.text;
    return answer.text;
  }

  const std::optional<Server> server_ = ServerFromEnvironment();
  int32_t context_ = -1;
};

TEST_F(QrydllPostgresTest, GbkTextsTravelBothWaysAndAreStoredConverted) {
  // The table has to exist in this same session before the helper inserts into it, since temporary
  // tables are not visible to other sessions.
  Run("create temp table names(id integer, name varchar(20))");
  ExpectGbkTextReadsBack(context_);
  // The server holds the text in its own encoding, UTF-8: the session's
  // client_encoding GBK made it convert.
  EXPECT_EQ("e4b8ade69687e5908de7a7b0", SingleValue(Fetch(context_, "select convert_to(name, 'UTF8') from names")));
}

TEST_F(QrydllPostgresTest, FieldTypesAndWidthsComeFromTheResultDescription) {
  Packet packet = Parse(Run(
      "select 1::int4 as i, 2::int8 as b, 1.5::float8 as f, 12.34::numeric(6,2) as n, 7::numeric(5,0) as m, "
      "'x'::varchar(12) as v, 'ab'::char(4) as c, date '2024-01-31' as d, '\\x00ff'::bytea as y, "
      "null::text as z, 'a&b<c>\"' as e, 1234::numeric(4,-2) as r"));
  // Each entry is type, width, value. A declared size gives the width: varchar(12) answers 12 for
  // "x". Without one the width here equals the value's length, as 3 for "1.5". numeric(6,2) is
  // type 3, but with no decimals, as in numeric(5,0), it is type 2. The negative scale of
  // numeric(4,-2) rounds 1234 to hundreds, 1200. The two bytea bytes read as four hex digits.
  const std::vector<ExpectedField> expected = {
      {2, 1, "1"},  {2, 1, "2"},    {3, 3, "1.5"},         {3, 6, "12.34"}, {2, 5, "7"},       {1, 12, "x"},
      {1, 4, "ab  "}, {4, 10, "2024-01-31"}, {5, 4, "00ff"}, {1, 0, ""},      {1, 7, "a&b<c>\""}, {2, 4, "1200"},
  };
  ExpectFields(expected, packet);
}

TEST_F(QrydllPostgresTest, ManyRowsArriveInOrder) {
  Packet packet = Parse(Run("select n, 'row ' || n as label from generate_series(1, 20000) as n"));
  ASSERT_EQ(20000u, packet.rows.size());
  EXPECT_EQ((std::vector<std::string>{"1", "row 1"}), packet.rows.front());
  EXPECT_EQ((std::vector<std::string>{"20000", "row 20000"}), packet.rows.back());
  // The label has no declared length, so its width is that of the longest value: "row 20000" has 9
  // characters, though the first row has 5.
  EXPECT_EQ(9, packet.fields[1].width);
}

TEST_F(QrydllPostgresTest, SeveralStatementsRunInOrderAndTheLastOneAnswers) {
  EXPECT_EQ("2", SingleValue(Fetch(context_, "create temp table m(a int); insert into m values (1), (2); "
                                             "select count(*) from m")));
  // The two selects differ in their column count, so two fields show that the second one answered.
  // Table m is still there from the call before, in the same session.
  EXPECT_EQ(2u, Parse(Run("select a from m; select a, a from m")).fields.size());
}

TEST_F(QrydllPostgresTest, FailuresAnswerTheSqlstateClassAndTheServersMessage) {
  Run("create temp table u(id integer primary key)");
  Run("insert into u values (1)");
  struct Case {
    std::string sql;
    int32_t code;
    std::string message_part;
  };
  // The code is -21000 minus the SQLSTATE class: a syntax error, 42601, gives -21042; a unique
  // violation, 23505, gives -21023; a division by zero, 22012, gives -21022. COPY answers -21100,
  // outside the range of two-digit classes.
  const std::vector<Case> cases = {
      {"selec 1", -21042, "syntax error at or near \"selec\""},
      {"select * from missing_table", -21042, "relation \"missing_table\" does not exist"},
      {"insert into u values (1)", -21023, "duplicate key value violates unique constraint"},
      {"select 1 / 0", -21022, "division by zero"},
      {"copy u from stdin", -21100, "COPY to or from the client is not supported"},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(context_, c.sql);
    EXPECT_EQ(c.code, answer.code) << c.sql;
    EXPECT_FALSE(IsLostConnectionCode(answer.code)) << c.sql;
    EXPECT_TRUE(Contains(answer.text, c.message_part)) << c.sql << ": " << answer.text;
  }
  // One row means that the refused duplicate was not stored, and the answer itself that the
  // session still works after all the failures, COPY included.
  EXPECT_EQ("1", SingleValue(Fetch(context_, "select count(*) from u")));
}

TEST_F(QrydllPostgresTest, AWrongPasswordIsRefused) {
  Connected refused = Connect(server_->conninfo, server_->user, server_->password + "wrong");
  EXPECT_EQ(-1, refused.index);
  EXPECT_TRUE(Contains(refused.message, "password authentication failed for user")) << refused.message;
}

TEST_F(QrydllPostgresTest, ATerminatedSessionIsLostUntilReLinkDb) {
  const std::string pid = SingleValue(Fetch(context_, "select pg_backend_pid()"));
  const int32_t other = Open();
  ASSERT_GE(other, 0);
  // The timeout of 60000 ms makes the server wait until the backend has really ended before it
  // answers "t". Without it the call returns once the signal is sent, and the next statement could
  // still find the session alive.
  EXPECT_EQ("t", SingleValue(Fetch(other, "select pg_terminate_backend(" + pid + ", 60000)")));
  EXPECT_EQ(0, Qrydll().disConnectDb(other));

  Answer lost = Fetch(context_, "select 1");
  // Which code comes depends on whether the server's farewell message, SQLSTATE 57P01, is read
  // (-28) or just the broken link is seen (-3113). The property records the one that came.
  EXPECT_TRUE(lost.code == -28 || lost.code == -3113) << lost.code << ": " << lost.text;
  RecordProperty("terminated_session_code", lost.code);
  // The session must stay lost: a library that reconnected by itself would answer 0 here.
  EXPECT_EQ(-3113, Fetch(context_, "select 1").code);

  Relinked relinked = Relink(context_);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  // The context index is unchanged while the backend's pid differs, so ReLinkDb put a new session
  // behind the old index.
  EXPECT_NE(pid, SingleValue(Fetch(context_, "select pg_backend_pid()")));
}

// A server of the case's own, started and stopped by pg_server.sh.
class OwnServer {
 public:
  OwnServer() : folder_(dir_.File("pg")) {}
  // The body runs before the members are destroyed, so the server is stopped while its folder
  // still exists. The result is ignored because a case may have stopped the server already.
  ~OwnServer() { Stop("fast"); }

  // Starts the server; the settings it printed, or nullopt.
  std::optional<Server> Start() {
    brixa::testing::OwnTheServersItStarts();
    return Settings("start '" + folder_ + "'");
  }
  // Makes this server a streaming standby of `primary` the first time, and
  // starts it.
  std::optional<Server> StartStandbyOf(const OwnServer& primary) {
    brixa::testing::OwnTheServersItStarts();
    return Settings("standby '" + folder_ + "' '" + primary.folder_ + "'");
  }
  bool Stop(const std::string& mode) { return Script("stop '" + folder_ + "' " + mode); }
  bool Promote() { return Script("promote '" + folder_ + "'"); }

 private:
  static std::string Command(const std::string& arguments) { return std::string(PG_SERVER_SCRIPT) + " " + arguments; }
  // system() answers 0 when the script ran and exited with 0; a shell that could not be started
  // also counts as failure.
  static bool Script(const std::string& arguments) { return std::system(Command(arguments).c_str()) == 0; }

  // Reads lines of the form export NAME='value' and skips others. For export BRIXA_PG_USER='bob'
  // the '=' is at 20 and the last quote at 25: the name is the 13 characters from 7, the value the
  // 3 from 22. The loop ends when every process holding the pipe's write end has closed it, so a
  // server left running must not keep the script's output open.
  static std::optional<Server> Settings(const std::string& arguments) {
    FILE* pipe = popen(Command(arguments).c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::map<std::string, std::string> settings;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const std::string text(line);
      // The first '=' ends the name, because a value such as the conninfo holds more of them; the
      // closing quote is searched from the end.
      const std::size_t equals = text.find('=');
      const std::size_t end = text.rfind('\'');
      if (text.rfind("export ", 0) != 0 || equals == std::string::npos || end <= equals + 1) continue;
      settings[text.substr(7, equals - 7)] = text.substr(equals + 2, end - equals - 2);
    }
    // Settings count only if the script succeeded: whatever it printed before failing is dropped.
    if (pclose(pipe) != 0) return std::nullopt;
    // A setting the script did not print becomes an empty text here, not nullopt.
    return Server{settings["BRIXA_PG_CONNINFO"], settings["BRIXA_PG_URI"], settings["BRIXA_PG_USER"],
                  settings["BRIXA_PG_PASSWORD"]};
  }

  // Must stay declared before `folder_`, which the constructor computes from it.
  TempDir dir_;
  std::string folder_;
};

TEST(QrydllPostgresServerTest, StoppedServer) {
  if (!ServerFromEnvironment()) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
  OwnServer own;
  std::optional<Server> server = own.Start();
  ASSERT_TRUE(server.has_value());
  const std::string short_uri = "postgres://" + server->uri.substr(std::string("postgresql://").size());
  for (const std::string& dbname : {server->uri, short_uri}) {
    Connected by_uri = Connect(dbname, server->user, server->password);
    ASSERT_GE(by_uri.index, 0) << dbname << ": " << by_uri.message;
    EXPECT_EQ("1", SingleValue(Fetch(by_uri.index, "select 1")));
    EXPECT_EQ(0, Qrydll().disConnectDb(by_uri.index));
  }
  Connected connected = Connect(server->conninfo, server->user, server->password);
  ASSERT_GE(connected.index, 0) << connected.message;
  const int32_t context = connected.index;
  EXPECT_EQ("1", SingleValue(Fetch(context, "select 1")));

  ASSERT_TRUE(own.Stop("immediate"));
  EXPECT_EQ(-3113, Fetch(context, "select 1").code);
  // Repeating the statement does not change the code. It is the failed ReLinkDb below that moves
  // the context from -3113 to -3114.
  EXPECT_EQ(-3113, Fetch(context, "select 1").code);
  Relinked refused = Relink(context);
  EXPECT_EQ(-3114, refused.code);
  EXPECT_TRUE(Contains(refused.message, "127.0.0.1")) << refused.message;
  EXPECT_EQ(-3114, Fetch(context, "select 1").code);

  // Starts the same folder again. The context keeps its connection settings, so the server has to
  // come back on the same port for the relink to succeed.
  ASSERT_TRUE(own.Start().has_value());
  Relinked relinked = Relink(context);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  EXPECT_EQ("1", SingleValue(Fetch(context, "select 1")));
  EXPECT_EQ(0, Qrydll().disConnectDb(context));
}

// A primary and its streaming standby, each of the case's own, named
// together by libpq's multi-host connection strings.
class QrydllPostgresFailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerFromEnvironment()) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
    std::optional<Server> primary = primary_.Start();
    ASSERT_TRUE(primary.has_value());
    // The standby is made from the primary's folder, so the primary has to be started first.
    std::optional<Server> standby = standby_.StartStandbyOf(primary_);
    ASSERT_TRUE(standby.has_value());
    // One account serves both servers, since a streaming standby carries the primary's roles.
    account_ = *primary;
    primary_port_ = PortOf(*primary);
    standby_port_ = PortOf(*standby);
  }

  static std::string PortOf(const Server& server) {
    const std::size_t at = server.conninfo.find("port=") + 5;
    return server.conninfo.substr(at, server.conninfo.find(' ', at) - at);
  }
  // A URI over both servers, `first` listed first.
  std::string Uri(const std::string& first, const std::string& second, const std::string& attrs) const {
    return "postgresql://127.0.0.1:" + first + ",127.0.0.1:" + second + "/brixa?target_session_attrs=" + attrs;
  }
  int32_t Open(const std::string& dbname) const {
    Connected connected = Connect(dbname, account_.user, account_.password);
    EXPECT_GE(connected.index, 0) << dbname << ": " << connected.message;
    return connected.index;
  }
  // The port of the server a context's session is on, and whether that
  // server is a standby ("t") or takes writes ("f").
  static std::string Where(int32_t context) {
    // Gives for example "5433 f". The port is known because the connections go over TCP; on a Unix
    // socket inet_server_port() is null.
    Packet packet = Parse(FetchPacket(context, "select inet_server_port() as port, pg_is_in_recovery() as standby"));
    if (packet.rows.size() != 1 || packet.rows[0].size() != 2) return "no answer";
    return packet.rows[0][0] + " " + packet.rows[0][1];
  }

  OwnServer primary_;
  // Members are destroyed in reverse order, so the standby is stopped before the primary it
  // streams from.
  OwnServer standby_;
  Server account_;
  std::string primary_port_;
  std::string standby_port_;
};

TEST_F(QrydllPostgresFailoverTest, TargetSessionAttrsPickTheServerWhateverTheOrderOfTheHosts) {
  const std::string& p = primary_port_;
  const std::string& s = standby_port_;
  struct Case {
    std::string dbname;
    std::string where;
  };
  // read-write passes over a server in recovery, so the primary wins from either position; any
  // takes the first host that answers. In the keyword form hosts and ports pair up by position,
  // which is why the same address is listed twice.
  const std::vector<Case> cases = {
      {Uri(s, p, "read-write"), p + " f"},
      {Uri(p, s, "read-write"), p + " f"},
      {Uri(p, s, "prefer-standby"), s + " t"},
      {Uri(s, p, "any"), s + " t"},
      {Uri(p, s, "any"), p + " f"},
      {"pg:host=127.0.0.1,127.0.0.1 port=" + s + "," + p + " dbname=brixa target_session_attrs=read-write", p + " f"},
  };
  for (const Case& c : cases) {
    const int32_t context = Open(c.dbname);
    if (context < 0) continue;
    EXPECT_EQ(c.where, Where(context)) << c.dbname;
    EXPECT_EQ(0, Qrydll().disConnectDb(context));
  }
  ASSERT_TRUE(standby_.Stop("fast"));
  // libpq first looks for a standby in the whole list, then goes through it again accepting any
  // server, and so ends on the primary.
  const int32_t fallback = Open(Uri(s, p, "prefer-standby"));
  EXPECT_EQ(p + " f", Where(fallback)) << "prefer-standby takes the primary when no standby answers";
  EXPECT_EQ(0, Qrydll().disConnectDb(fallback));
}

TEST_F(QrydllPostgresFailoverTest, ReLinkDbFollowsThePromotedStandby) {
  const int32_t writer = Open(Uri(primary_port_, standby_port_, "read-write"));
  const int32_t reader = Open(Uri(primary_port_, standby_port_, "prefer-standby"));
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(primary_port_ + " f", Where(writer));

  ASSERT_TRUE(primary_.Stop("immediate"));
  EXPECT_EQ(-3113, Fetch(writer, "select 1").code);
  // The relink tries the full host list again: the primary is down, and the standby answers but is
  // still in recovery, which read-write does not accept. Hence a refusal that speaks of read-only
  // rather than of an unreachable host.
  Relinked before_promotion = Relink(writer);
  EXPECT_EQ(-3114, before_promotion.code);
  EXPECT_TRUE(Contains(before_promotion.message, "read-only")) << before_promotion.message;
  EXPECT_EQ(standby_port_ + " t", Where(reader)) << "the standby answers reads while no primary runs";

  // The relink that follows is tried once, so Promote must not return before the standby takes
  // writes.
  ASSERT_TRUE(standby_.Promote());
  Relinked after_promotion = Relink(writer);
  EXPECT_EQ(0, after_promotion.code) << after_promotion.message;
  EXPECT_EQ(standby_port_ + " f", Where(writer));
  // Creating a table fails on a server in recovery, so this proves real writes beyond what Where
  // reports.
  EXPECT_EQ("1", SingleValue(Fetch(writer, "create temp table w(a int); insert into w values (1); "
                                           "select count(*) from w")));
  // `reader` was never relinked: its one session saw its server change from "t" to "f".
  EXPECT_EQ(standby_port_ + " f", Where(reader)) << "a session on the standby stays through its promotion";
  EXPECT_EQ(0, Qrydll().disConnectDb(writer));
  EXPECT_EQ(0, Qrydll().disConnectDb(reader));
}

}  // namespace
}  // namespace brixa::querylib::testing
