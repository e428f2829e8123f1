/*
 * Turns a backend value into a live connection, and gives parameterized cases one such connection
 * each. SetUp skips a PostgreSQL case without server settings; otherwise it connects and keeps the
 * index in context_, which TearDown closes. The SQLite databases are files in the fixture's dir_,
 * so a later connection of the same case opens the same file.
 */
#include "backends.h"

#include <cstdlib>

#include "odbc_targets.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

// The PostgreSQL cases dereference their settings unchecked: SetUp must have found the environment
// variables first.
Connected ConnectTo(Backend backend, const brixa::testing::TempDir& dir) {
  switch (backend) {
    case Backend::kSqlite:
      return Connect(dir.File("native.db"));
    case Backend::kOdbcSqlite:
      return Connect(SqliteOdbcName(dir.File("odbc.db")));
    case Backend::kPostgres: {
      const PostgresServer server = *PostgresFromEnvironment();
      return Connect(server.conninfo, server.user, server.password);
    }
    case Backend::kOdbcPostgres: {
      const OdbcServer server = *PostgresOdbcServer();
      return Connect(server.dbname, server.user, server.password);
    }
  }
  // Reached only by a value outside the enumeration; the index -1 fails the callers' checks.
  return {-1, "no such backend"};
}

// GoogleTest accepts only letters, digits and underscores in these names.
std::string Name(Backend backend) {
  switch (backend) {
    case Backend::kSqlite: return "Sqlite";
    case Backend::kPostgres: return "Postgres";
    case Backend::kOdbcSqlite: return "OdbcSqlite3Driver";
    case Backend::kOdbcPostgres: return "OdbcPostgresAnsiDriver";
  }
  return "Unknown";
}

}  // namespace

std::optional<PostgresServer> PostgresFromEnvironment() {
  const char* conninfo = std::getenv("BRIXA_PG_CONNINFO");
  const char* user = std::getenv("BRIXA_PG_USER");
  const char* password = std::getenv("BRIXA_PG_PASSWORD");
  // One unset variable is enough for nullopt; a variable set to an empty text counts as set.
  if (conninfo == nullptr || user == nullptr || password == nullptr) return std::nullopt;
  return PostgresServer{conninfo, user, password};
}

std::vector<Backend> BuiltBackends() {
#ifdef _WIN32
  return {Backend::kOdbcSqlite, Backend::kOdbcPostgres};
#else
  return {Backend::kSqlite, Backend::kPostgres, Backend::kOdbcSqlite, Backend::kOdbcPostgres};
#endif
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return Name(info.param); }

void PrintTo(Backend backend, std::ostream* out) { *out << Name(backend); }

std::vector<Backend> PostgresBackends() {
  std::vector<Backend> postgres;
  for (Backend backend : BuiltBackends()) {
    if (IsPostgres(backend)) postgres.push_back(backend);
  }
  return postgres;
}

bool IsPostgres(Backend backend) { return backend == Backend::kPostgres || backend == Backend::kOdbcPostgres; }

// For example, "t" and "id integer" give "create temp table t(id integer)" on PostgreSQL. Such a
// table is visible to its own session only, so a context from ConnectAgain does not see it.
std::string CreateTable(Backend backend, const std::string& name, const std::string& columns) {
  return std::string(IsPostgres(backend) ? "create temp table " : "create table ") + name + "(" + columns + ")";
}

void BackendTest::SetUp() {
  if (IsPostgres(GetParam()) && !PostgresFromEnvironment()) {
    GTEST_SKIP() << "set BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD to run";
  }
  if (GetParam() == Backend::kSqlite) dir_.Write("native.db", "");
  const Connected connected = ConnectTo(GetParam(), dir_);
  ASSERT_GE(connected.index, 0) << connected.message;
  context_ = connected.index;
}

// The caller disconnects this context; TearDown closes context_ alone.
int32_t BackendTest::ConnectAgain() const {
  const Connected connected = ConnectTo(GetParam(), dir_);
  EXPECT_GE(connected.index, 0) << connected.message;
  return connected.index;
}

void BackendTest::TearDown() {
  // Still -1 after a skip or a refused connection, when there is nothing to close.
  if (context_ >= 0) {
    EXPECT_EQ(0, Qrydll().disConnectDb(context_));
  }
}

}  // namespace brixa::querylib::testing
