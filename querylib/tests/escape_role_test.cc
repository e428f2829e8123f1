// The template look-up quotes a query name by doubling its single quotes and
// leaves backslashes as they are: safe only where the session reads a
// backslash literally. The escape role of pg_server.sh (BRIXA_PG_ESCAPE_USER)
// starts its sessions with standard_conforming_strings off and
// backslash_quote on, as old servers did; every PostgreSQL backend of the
// build must turn them back, from the first connect and after a reconnect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backends.h"
#include "odbc_targets.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

// A query name that ends a quote-doubled literal early where a backslash
// escapes a quote, and then runs a statement of its own.
constexpr char kCraftedQueryName[] = "\\'; select 42 as intruder; --";

std::string DoubledQuotes(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A session of the escape role on `backend`.
Connected ConnectAsEscapeRole(Backend backend, const PostgresServer& server, const std::string& escape_user) {
  if (backend == Backend::kPostgres) return Connect(server.conninfo, escape_user, server.password);
  const OdbcServer odbc = PostgresOdbcServer(server.conninfo, escape_user, server.password);
  return Connect(odbc.dbname, odbc.user, odbc.password);
}

class QrydllEscapeRoleTest : public ::testing::TestWithParam<Backend> {};

TEST_P(QrydllEscapeRoleTest, AQuoteDoubledLiteralStaysALiteral) {
  const std::optional<PostgresServer> server = PostgresFromEnvironment();
  const char* escape_user = std::getenv("BRIXA_PG_ESCAPE_USER");
  if (!server || escape_user == nullptr) GTEST_SKIP() << "set the BRIXA_PG_ settings of pg_server.sh to run";
  Connected connected = ConnectAsEscapeRole(GetParam(), *server, escape_user);
  ASSERT_GE(connected.index, 0) << connected.message;
  const int32_t context = connected.index;
  EXPECT_EQ("on", SingleValue(Fetch(context, "show backslash_quote")));
  const std::string lookup = "select vc_sql_template from tcl_querytemplate where vc_query_name=" +
                             DoubledQuotes(kCraftedQueryName);
  for (const char* session : {"first", "reconnected"}) {
    SCOPED_TRACE(session);
    EXPECT_EQ("on", SingleValue(Fetch(context, "show standard_conforming_strings")));
    Fetch(context, "create temp table tcl_querytemplate(vc_query_name varchar(64), vc_sql_template text)");
    EXPECT_EQ(0, Fetch(context, std::string("insert into tcl_querytemplate values (") +
                                    DoubledQuotes(kCraftedQueryName) + ", 'select 1')").code);
    const Packet packet = Parse(FetchPacket(context, lookup));
    ASSERT_EQ(1u, packet.fields.size());
    EXPECT_EQ("vc_sql_template", packet.fields[0].name);
    EXPECT_EQ(std::vector<std::vector<std::string>>{{"select 1"}}, packet.rows);
    Relinked relinked = Relink(context);
    ASSERT_EQ(0, relinked.code) << relinked.message;
  }
  EXPECT_EQ(0, Qrydll().disConnectDb(context));
}

INSTANTIATE_TEST_SUITE_P(PostgresBackends, QrydllEscapeRoleTest, ::testing::ValuesIn(PostgresBackends()), BackendName);

}  // namespace
}  // namespace brixa::querylib::testing
