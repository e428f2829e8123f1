// The ODBC backend against PostgreSQL servers of the cases' own (Linux):
// a server that stops and comes back, and logins whose user or password
// holds the characters of the connection string's syntax. The cases run
// when BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD say that a
// server can be started here (scripts/test sets them).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "odbc_targets.h"
#include "query_library_client.h"
#include "realserver/own_postgres.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::OwnPostgres;

// `text` as an SQL literal, or as an SQL identifier with quote '"'.
std::string Quoted(const std::string& text, char quote = '\'') {
  std::string quoted(1, quote);
  for (char c : text) quoted += c == quote ? std::string(2, c) : std::string(1, c);
  return quoted + quote;
}

class QrydllOdbcOwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PostgresOdbcServer()) GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
    ASSERT_TRUE(own_.Start());
  }

  // A login role of any name and password that may use the database.
  void AddRole(const std::string& user, const std::string& password) {
    own_.Admin("create role " + Quoted(user, '"') + " login password " + Quoted(password) +
               "; grant all on database brixa to " + Quoted(user, '"'));
  }
  // The server's database through psqlODBC as `user`.
  Connected ConnectAs(const std::string& user, const std::string& password) {
    return Connect(PostgresOdbcServer(own_.dbname(), user, password).dbname, user, password);
  }

  OwnPostgres own_;
};

TEST_F(QrydllOdbcOwnServerTest, AStoppedServerIsLostUntilReLinkDbAfterItsRestart) {
  const std::string password = "stopped;server";
  AddRole("odbc_user", password);
  Connected connected = ConnectAs("odbc_user", password);
  ASSERT_GE(connected.index, 0) << connected.message;
  const int32_t context = connected.index;
  EXPECT_EQ("1", SingleValue(Fetch(context, "select 1")));

  // psqlODBC reports the server's "terminating connection due to immediate
  // shutdown" notice under its SQLSTATE, 57P01 (-28); a driver that sees
  // only the broken link answers -3113. The plug-in repairs both alike.
  ASSERT_TRUE(own_.Stop("immediate"));
  Answer lost = Fetch(context, "select 1");
  EXPECT_TRUE(lost.code == -28 || lost.code == -3113) << lost.code << ": " << lost.text;
  RecordProperty("stopped_server_code", lost.code);
  Answer after = Fetch(context, "select 1");
  EXPECT_EQ(-3114, after.code) << after.text;
  Relinked refused = Relink(context);
  EXPECT_EQ(-3114, refused.code);
  EXPECT_FALSE(Contains(refused.message, password)) << refused.message;
  EXPECT_EQ(-3114, Fetch(context, "select 1").code);

  ASSERT_TRUE(own_.Start());
  Relinked relinked = Relink(context);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  EXPECT_EQ("1", SingleValue(Fetch(context, "select 1")));
  EXPECT_EQ(0, Qrydll().disConnectDb(context));
}

// PWD is braced where it holds ';', '{', '}' or an edge space; '=' needs no
// braces. (psqlODBC takes a braced UID with its braces, so a user name that
// needs them cannot log in through it.) Each login is checked by the server
// (md5 over TCP): the same user with a password one character short is
// refused.
TEST_F(QrydllOdbcOwnServerTest, UsersAndPasswordsWithConnectionStringCharactersLogIn) {
  struct Case {
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"pwd_marks", "a;b}c{d=e"},
      {"pwd_edges", "}{;=x=;{}"},
      {"pwd_spaces", " pass word "},
      {"user=equals", "x;y"},
  };
  for (const Case& c : cases) {
    AddRole(c.user, c.password);
    Connected connected = ConnectAs(c.user, c.password);
    ASSERT_GE(connected.index, 0) << c.user << ": " << connected.message;
    EXPECT_EQ(c.user, SingleValue(Fetch(connected.index, "select current_user::text"))) << c.user;
    EXPECT_EQ(0, Qrydll().disConnectDb(connected.index));

    Connected refused = ConnectAs(c.user, c.password.substr(0, c.password.size() - 1));
    EXPECT_EQ(-1, refused.index) << c.user;
    EXPECT_TRUE(Contains(refused.message, "password authentication failed")) << c.user << ": " << refused.message;
  }
}

}  // namespace
}  // namespace brixa::querylib::testing
