// The query library over ODBC, through its entry points: the cases of the
// native backends against the SQLite3 ODBC driver (a fresh file each case)
// and against PostgreSQL through psqlODBC (when BRIXA_PG_CONNINFO,
// BRIXA_PG_USER and BRIXA_PG_PASSWORD name a server; the cases work in
// temporary tables of their own sessions). Run in both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "odbc_targets.h"
#include "query_library_client.h"
#include "silent_listener.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::TempDir;

enum class Driver { kSqlite, kPostgres };

// GoogleTest takes only letters, digits and underscores in these names, which end the name of each
// case.
std::string DriverName(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::kSqlite ? "Sqlite3Driver" : "PostgresAnsiDriver";
}

// What a case asks each driver in its own SQL.
struct ByDriver {
  std::string sqlite;
  std::string postgres;
};

// Runs every case once for each driver, on one connection that SetUp opens and TearDown closes.
// GoogleTest builds a new fixture for each run, so `server_` is already read from the environment
// when SetUp asks for it, and the SQLite file of one case is not seen by the next.
class QrydllOdbcTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so `server_` is not dereferenced while empty and
    // `context_` keeps its -1.
    if (postgres() && !server_) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
    context_ = Open();
    ASSERT_GE(context_, 0);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed open; a negative index means that there is
    // nothing to close.
    if (context_ >= 0) {
      EXPECT_EQ(0, Qrydll().disConnectDb(context_));
    }
  }

  bool postgres() const { return GetParam() == Driver::kPostgres; }
  // The reference points into the argument. With a braced temporary, as in Run(Sql({...})), it is
  // valid only to the end of that full expression.
  const std::string& Sql(const ByDriver& sql) const { return postgres() ? sql.postgres : sql.sqlite; }

  int32_t Open() const {
    Connected connected = postgres() ? Connect(server_->dbname, server_->user, server_->password)
                                     : Connect(SqliteOdbcName(dir_.File("odbc.db")));
    // ASSERT_GE would need a function that returns void. The failure is recorded here with the
    // message, and the ASSERT in SetUp then stops the case.
    EXPECT_GE(connected.index, 0) << connected.message;
    return connected.index;
  }
  std::string Run(const std::string& sql) { return FetchPacket(context_, sql); }
  // The first value of the only row of an answer.
  std::string SingleValue(const std::string& sql) {
    Packet packet = Parse(Run(sql));
    // An answer of another shape becomes a text that no case expects, so the comparison fails
    // instead of an index running past the rows.
    return packet.rows.size() == 1 && !packet.rows[0].empty() ? packet.rows[0][0] : "<no single value>";
  }

  // Outlives the connection to the file in it: TearDown closes that before the members are
  // destroyed.
  TempDir dir_;
  const std::optional<OdbcServer> server_ = PostgresOdbcServer();
  int32_t context_ = -1;
};

TEST_P(QrydllOdbcTest, FieldTypesAndWidthsComeFromTheDriversDescription) {
  if (postgres()) {
    // Each triple is the type, the width and the value in the only row. A declared length or
    // precision sets the width, so varchar(12) answers 12 for 'x' and numeric(6,2) answers 6 for
    // 12.34. Without one the value's length counts: two bytes of bytea are 4 hex digits, and the
    // text with markup characters is 7 wide, as before any escaping. A numeric of scale 0 has type
    // 2, like the integers.
    ExpectFields(
        {
            {2, 1, "1"}, {2, 1, "2"}, {3, 3, "1.5"}, {3, 6, "12.34"}, {2, 5, "7"}, {1, 12, "x"}, {1, 4, "ab  "},
            {4, 10, "2024-01-31"}, {4, 19, "2024-01-31 10:00:00"}, {5, 4, "00ff"}, {1, 0, ""}, {1, 7, "a&b<c>\""},
            {1, 3, "uvw"},
        },
        Parse(Run("select 1::int4 as i, 2::int8 as b, 1.5::float8 as f, 12.34::numeric(6,2) as n, "
                  "7::numeric(5,0) as m, 'x'::varchar(12) as v, 'ab'::char(4) as c, date '2024-01-31' as d, "
                  "timestamp '2024-01-31 10:00:00' as ts, '\\x00ff'::bytea as y, null::text as z, "
                  "'a&b<c>\"'::text as e, 'uvw'::varchar as u")));
    return;
  }
  // The columns differ in what the declaration gives away: `i` has no type, `v` declares just the
  // customary 255 and so is measured by its value (2 for 'vv'), and `w` is null but keeps its
  // declared 20. The undeclared null `m` is 0 wide.
  Run("create table kinds(a integer, b varchar2(30), c numeric(10,2), e date, f blob, g real, h text, i, "
      "v varchar(255), w varchar(20))");
  Run("insert into kinds values (7, 'bb', 1.25, '2024-01-31', x'00ff10', 0.5, 'hh', 'iii', 'vv', null)");
  // The driver reads columns without a declared type, expressions too, as
  // varchar of the customary size 255.
  ExpectFields({{2, 1, "7"}, {1, 30, "bb"}, {3, 4, "1.25"}, {4, 10, "2024-01-31"}, {5, 6, "00ff10"}, {3, 3, "0.5"},
                {1, 2, "hh"}, {1, 3, "iii"}, {1, 2, "vv"}, {1, 20, ""}, {1, 2, "14"}, {1, 0, ""}},
               Parse(Run("select kinds.*, a * 2 as k, null as m from kinds")));
}

TEST_P(QrydllOdbcTest, GbkTextsTravelAsTheyAre) {
  Run(Sql({"create table names(id integer, name varchar(20))", "create temp table names(id integer, name varchar(20))"}));
  ExpectGbkTextReadsBack(context_);
  // SQLite keeps the bytes; the PostgreSQL server holds the text in its own
  // encoding, UTF-8, so the session's client_encoding GBK made it convert.
  EXPECT_EQ(Sql({"d6d0cec4c3fbb3c6", "e4b8ade69687e5908de7a7b0"}),
            SingleValue(Sql({"select lower(hex(name)) from names",
                             "select encode(convert_to(name, 'UTF8'), 'hex') from names"})));
}

TEST_P(QrydllOdbcTest, EscapesValuesSoThatTheyReadBackUnchanged) {
  // The last value already looks like an escape: it reads back unchanged only if its '&' is
  // escaped in turn.
  for (const std::string value : {"&", "<", ">", "\"", "'", "\t", "\n", "\r", "中文 text", "a&#9;"}) {
    std::string literal;
    // A quote inside an SQL literal is written twice; the other bytes go in as they are.
    for (char byte : value) literal += byte == '\'' ? std::string("''") : std::string(1, byte);
    Packet packet = Parse(Run("select '" + literal + "' as v"));
    ASSERT_EQ(1u, packet.rows.size()) << value;
    EXPECT_EQ(value, packet.rows[0][0]);
  }
}

// Values longer than their bound buffers and than one part of SQLGetData,
// between short ones of the same rowset: each row keeps its own.
TEST_P(QrydllOdbcTest, LongValuesAnswerWholeInTheirOwnRows) {
  Run(Sql({"create table longs(n integer, t text, b blob)", "create temp table longs(n integer, t text, b bytea)"}));
  for (int n = 1; n <= 6; ++n) {
    // The sizes are 1, 2, 300000, 4, 5 and 600000, so each long value follows short ones, and the
    // first long one is followed by short ones too.
    const int size = n % 3 == 0 ? 100000 * n : n;
    const std::string count = std::to_string(size);
    // SQLite has no repeat(): the hex of N zero bytes is N pairs '00', and replacing each pair
    // repeats the wanted text N times.
    Run(Sql({"insert into longs values (" + std::to_string(n) + ", replace(hex(zeroblob(" + count + ")), '00', '中'), "
             "cast(replace(hex(zeroblob(" + count + ")), '00', 'ab') as blob))",
             "insert into longs values (" + std::to_string(n) + ", repeat('中', " + count + "), "
             "decode(repeat('6162', " + count + "), 'hex'))"}));
  }
  Packet packet = Parse(Run("select n, t, b from longs order by n"));
  ASSERT_EQ(6u, packet.rows.size());
  for (int n = 1; n <= 6; ++n) {
    const std::size_t size = n % 3 == 0 ? 100000 * n : n;
    std::string text, hex;
    for (std::size_t i = 0; i < size; ++i) text += "中";
    for (std::size_t i = 0; i < size; ++i) hex += "6162";
    const std::vector<std::string>& row = packet.rows[n - 1];
    EXPECT_EQ(std::to_string(n), row[0]);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of text.
    EXPECT_TRUE(row[1] == text) << "row " << n << ": " << row[1].size() << " bytes";
    EXPECT_TRUE(row[2] == hex) << "row " << n << ": " << row[2].size() << " digits";
  }
  EXPECT_EQ(1, packet.fields[1].type);
  // The widest row sets the width: 600000 characters of two bytes each. For the binary column
  // below it is 600000 times the four digits 6162.
  EXPECT_EQ(1200000, packet.fields[1].width);
  EXPECT_EQ(5, packet.fields[2].type);
  EXPECT_EQ(2400000, packet.fields[2].width);
}

TEST_P(QrydllOdbcTest, ManyRowsArriveInOrder) {
  // With the PostgreSQL target's Fetch=1000 these rows take twenty fetches, so a row lost or
  // repeated where two of them meet would shift the numbers.
  Packet packet = Parse(Run(Sql({"with recursive c(n) as (select 1 union all select n + 1 from c where n < 20000) "
                                 "select n, 'row ' || n as label from c",
                                 "select n, 'row ' || n as label from generate_series(1, 20000) as n"})));
  ASSERT_EQ(20000u, packet.rows.size());
  for (std::size_t i = 0; i < packet.rows.size(); ++i) {
    if (packet.rows[i] != std::vector<std::string>{std::to_string(i + 1), "row " + std::to_string(i + 1)}) {
      ADD_FAILURE() << "row " << i << " is " << packet.rows[i][0];
      // One shifted row would make all later ones differ too, so the first failure is enough.
      break;
    }
  }
  // The longest label is "row 20000", 9 characters.
  EXPECT_EQ(9, packet.fields[1].width);
}

// Answers of megabytes: the memory of a released one is kept for the next
// big one, never while a caller still holds a text in it.
TEST_P(QrydllOdbcTest, BigAnswersStayWholeWhileLaterOnesReuseReleasedMemory) {
  // The lambda returns a copy of the statement, which it must, since Sql only refers into the
  // temporary pair.
  auto statement = [&](const std::string& tag) {
    return Sql({"with recursive c(n) as (select 1 union all select n + 1 from c where n < 60000) "
                "select n, '" + tag + " ' || n as label from c",
                "select n, '" + tag + " ' || n as label from generate_series(1, 60000) as n"});
  };
  // Calls the entry point directly to keep the raw pointer: the case itself decides when each
  // answer is released with deleteP.
  auto fetch = [&](const std::string& tag) {
    char* text = nullptr;
    EXPECT_EQ(0, Qrydll().fetchSql(context_, statement(tag).c_str(), &text));
    return text;
  };
  char* first = fetch("first");
  char* held = fetch("held");
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, held);
  const std::string held_text(held);
  // Makes sure that the answer is above 2 MiB, big enough for what the case is about.
  ASSERT_GT(held_text.size(), 2u << 20);
  // Released while `held` is still in use, so the third answer may take over this memory but must
  // not touch the other.
  EXPECT_EQ(0, Qrydll().deleteP(first));
  char* third = fetch("third");
  ASSERT_NE(nullptr, third);
  // Compares the characters behind the pointer with the copy made before the third fetch.
  EXPECT_EQ(held_text, held);
  Packet packet = Parse(third);
  ASSERT_EQ(60000u, packet.rows.size());
  EXPECT_EQ((std::vector<std::string>{"60000", "third 60000"}), packet.rows.back());
  EXPECT_EQ(0, Qrydll().deleteP(held));
  EXPECT_EQ(0, Qrydll().deleteP(third));
  // A pointer that was already released is refused with a nonzero code.
  EXPECT_NE(0, Qrydll().deleteP(third));
}

TEST_P(QrydllOdbcTest, StatementsWithoutRowsAnswerTheEmptyPacket) {
  Run(Sql({"create table t(a integer primary key, b text)", "create temp table t(a integer primary key, b text)"}));
  // The order matters: the updates and the delete need the table, one update matches no row, and
  // the final drop frees the name for the table created below.
  for (const char* sql : {"insert into t values (1, 'x')", "update t set b = 'y'", "update t set b = 'z' where a = 5",
                          "delete from t", "drop table t"}) {
    EXPECT_EQ(kEmptyPacket, Run(sql)) << sql;
  }
  Run(Sql({"create table t(a integer, b text)", "create temp table t(a integer, b text)"}));
  Packet packet = Parse(Run("select a, b from t"));
  // A query without rows still describes its columns, unlike the statements above.
  EXPECT_EQ(2u, packet.fields.size());
  EXPECT_TRUE(packet.rows.empty());
}

// psqlODBC runs a text of several statements and gives a result for each;
// the SQLite driver refuses such a text.
TEST_P(QrydllOdbcTest, SeveralStatementsInOneText) {
  const std::string sql = "select 1 as a; select 2 as b, 3 as c";
  // Only the last result is answered: the column `a` of the first select does not appear.
  if (postgres()) {
    Packet packet = Parse(Run(sql));
    ASSERT_EQ(2u, packet.fields.size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", "3"}}), packet.rows);
    return;
  }
  Answer refused = Fetch(context_, sql);
  EXPECT_EQ(-22100, refused.code);
  EXPECT_EQ("[HY000] [SQLite]only one SQL statement allowed", refused.text);
}

TEST_P(QrydllOdbcTest, FailuresAnswerTheSqlstateAndTheDriversMessage) {
  Run(Sql({"create table u(id integer primary key)", "create temp table u(id integer primary key)"}));
  // The row that the last case collides with.
  Run("insert into u values (1)");
  struct Case {
    std::string sql;
    int32_t sqlite_code;
    int32_t postgres_code;
    ByDriver message_part;
  };
  // The codes follow the class of the SQLSTATE, its first two characters: 42601 and 42P01 give
  // -22042, 23505 gives -22023. The SQLite driver reports its failures under HY000, which gives
  // -22100.
  const std::vector<Case> cases = {
      {"selec 1", -22100, -22042,
       {"[HY000] [SQLite]near \"selec\": syntax error", "[42601] ERROR: syntax error at or near \"selec\""}},
      {"select * from missing_table", -22100, -22042,
       {"no such table: missing_table", "[42P01] ERROR: relation \"missing_table\" does not exist"}},
      {"insert into u values (1)", -22100, -22023,
       {"[HY000] [SQLite]UNIQUE constraint failed: u.id", "[23505] ERROR: duplicate key value violates unique constraint"}},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(context_, c.sql);
    EXPECT_EQ(postgres() ? c.postgres_code : c.sqlite_code, answer.code) << c.sql << ": " << answer.text;
    // A faulty statement must not be taken for a lost connection, which would call for reLinkDb.
    EXPECT_FALSE(IsLostConnectionCode(answer.code)) << c.sql;
    EXPECT_TRUE(Contains(answer.text, Sql(c.message_part))) << c.sql << ": " << answer.text;
  }
  // Shows that the session still works after the failures, with no aborted transaction left open,
  // and that the duplicate was not stored.
  EXPECT_EQ("1", SingleValue("select count(*) from u"));
}

TEST_P(QrydllOdbcTest, ReLinkDbOpensTheSameDatabaseUnderTheSameIndex) {
  if (postgres()) {
    // Each PostgreSQL session has a server process of its own, so a changed pid proves a new
    // session. A temporary table could not serve as the mark, as it ends with its session.
    const std::string pid = SingleValue("select pg_backend_pid()");
    Relinked relinked = Relink(context_);
    EXPECT_EQ(0, relinked.code) << relinked.message;
    EXPECT_NE(pid, SingleValue("select pg_backend_pid()"));
    return;
  }
  // An ordinary table, since its row has to be found in the file by the second connection.
  Run("create table t(a)");
  Run("insert into t values ('kept')");
  Relinked relinked = Relink(context_);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  EXPECT_EQ("kept", SingleValue("select a from t"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, QrydllOdbcTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres), DriverName);

// A session that the server ends is lost (-28, or -3113 where the driver
// saw only the broken link) and stays lost (-3114) until reLinkDb.
TEST(QrydllOdbcPostgresTest, ATerminatedSessionIsLostUntilReLinkDb) {
  const std::optional<OdbcServer> server = PostgresOdbcServer();
  if (!server) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
  Connected connected = Connect(server->dbname, server->user, server->password);
  // A second session is needed to end the first one from outside.
  Connected other = Connect(server->dbname, server->user, server->password);
  ASSERT_GE(connected.index, 0) << connected.message;
  ASSERT_GE(other.index, 0) << other.message;
  const std::string pid = Parse(Fetch(connected.index, "select pg_backend_pid()").text).rows.at(0).at(0);
  // The second argument lets the server wait up to 60000 ms for the process to end, and true::int
  // reads as 1. Without the wait the next fetch could still reach the dying session.
  EXPECT_EQ("1", Parse(Fetch(other.index, "select pg_terminate_backend(" + pid + ", 60000)::int").text).rows.at(0).at(0));
  EXPECT_EQ(0, Qrydll().disConnectDb(other.index));

  Answer lost = Fetch(connected.index, "select 1");
  EXPECT_TRUE(lost.code == -28 || lost.code == -3113) << lost.code << ": " << lost.text;
  // Keeps in the test report which of the two codes this driver gave.
  RecordProperty("terminated_session_code", lost.code);
  Answer after = Fetch(connected.index, "select 1");
  EXPECT_EQ(-3114, after.code) << after.text;

  Relinked relinked = Relink(connected.index);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  // The index is the same, but another server process answers.
  EXPECT_NE(pid, Parse(Fetch(connected.index, "select pg_backend_pid()").text).rows.at(0).at(0));
  EXPECT_EQ(0, Qrydll().disConnectDb(connected.index));
}

TEST(QrydllOdbcConnectTest, RefusedConnectionsAnswerMinusOneWithoutThePassword) {
  const std::optional<OdbcServer> server = PostgresOdbcServer();
  struct Case {
    std::string dbname;
    std::string message_part;
  };
  std::vector<Case> cases = {
      {"odbc:", "no ODBC connection string is given"},
      {"odbc:DRIVER={No Such Driver};Database=x", "[Driver Manager]"},
  };
  // The first two cases need no server; this one reaches a real login and is added only where one
  // is configured.
  if (server) cases.push_back({server->dbname, "password authentication failed for user"});
  const std::string password = "wrong-password-7f3a";
  for (const Case& c : cases) {
    Connected refused = Connect(c.dbname, "brixa", password);
    EXPECT_EQ(-1, refused.index) << c.dbname;
    EXPECT_TRUE(Contains(refused.message, c.message_part)) << c.dbname << ": " << refused.message;
    // The driver's or server's text is passed on to the caller, so it is searched for the password
    // that was sent.
    EXPECT_FALSE(Contains(refused.message, password)) << refused.message;
  }
}

// Far above the backend's login timeout; only keeps a broken case from
// hanging the suite.
constexpr std::chrono::seconds kHangBound{120};

// The backend sets a login timeout: a server that takes the connection and
// never answers makes connectDb fail instead of waiting for ever.
TEST(QrydllOdbcConnectTest, AServerThatNeverAnswersFailsTheConnect) {
  SilentListener listener;
  ASSERT_NE(0, listener.port());
  const OdbcServer server =
      PostgresOdbcServer("pg:host=127.0.0.1 port=" + std::to_string(listener.port()) + " dbname=brixa", "brixa", "x");
  // Runs in its own thread so that the wait can have a bound. The lambda refers to `server`, which
  // is declared earlier and therefore outlives the future.
  std::future<Connected> connecting =
      std::async(std::launch::async, [&] { return Connect(server.dbname, server.user, server.password); });
  const bool ended = connecting.wait_for(kHangBound) == std::future_status::ready;
  // Must come before the ASSERT: the destructor of a std::async future waits for its thread, so
  // returning with the connect still pending would hang after all.
  listener.Close();  // a connect still waiting sees the connection end
  ASSERT_TRUE(ended) << "connectDb still waited after " << kHangBound.count() << " s";
  Connected refused = connecting.get();
  EXPECT_EQ(-1, refused.index) << refused.message;
  EXPECT_TRUE(Contains(refused.message, "timeout expired")) << refused.message;
  // The connection did reach the listener, so the timeout was spent waiting for an answer and not
  // on an unreachable port.
  EXPECT_GE(listener.accepted(), 1);
}

#ifdef _WIN32
TEST(QrydllOdbcConnectTest, WindowsTakesOnlyOdbcNames) {
  TempDir dir;
  // The last name is spelled as a std::string because the elements of the braced list must share
  // one type.
  for (const std::string& dbname : {dir.File("x.db"), "sqlite:" + dir.File("x.db"), std::string("pg:host=x")}) {
    Connected refused = Connect(dbname);
    EXPECT_EQ(-1, refused.index) << dbname;
    EXPECT_TRUE(Contains(refused.message, "odbc:CONNECTION-STRING")) << refused.message;
  }
}
#endif

}  // namespace
}  // namespace brixa::querylib::testing
