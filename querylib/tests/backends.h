// Every backend a case can run on, each reached through the entry points:
// the native SQLite and PostgreSQL backends (Linux only) and ODBC over the
// SQLite3 driver and over psqlODBC (both builds). The PostgreSQL ones need
// the server of BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD.
#ifndef BRIXA_QUERYLIB_TESTS_BACKENDS_H_
#define BRIXA_QUERYLIB_TESTS_BACKENDS_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brixa::querylib::testing {

enum class Backend { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres };

struct PostgresServer {
  std::string conninfo;  // "pg:host=H port=P dbname=D"
  std::string user;
  std::string password;
};
// The server of BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD;
// nullopt when they are not set.
std::optional<PostgresServer> PostgresFromEnvironment();

// The backends of this build, and those of them that reach PostgreSQL.
std::vector<Backend> BuiltBackends();
std::vector<Backend> PostgresBackends();
// "Sqlite", "Postgres", "OdbcSqlite3Driver", "OdbcPostgresAnsiDriver".
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
// The same name for GoogleTest's "GetParam() = ..." of a case, which ctest
// names carry (the concurrency labels of CMakeLists.txt name them).
void PrintTo(Backend backend, std::ostream* out);

bool IsPostgres(Backend backend);
// "create table NAME(COLUMNS)", a temporary table on PostgreSQL, so that
// cases may run side by side against one server.
std::string CreateTable(Backend backend, const std::string& name, const std::string& columns);

// A case run on each backend of the build, over one context connected to a
// fresh database (SQLite) or to the server; the PostgreSQL ones skip when
// the environment names no server.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Another context of the same database; -1 with a test failure when the
  // connection is refused.
  int32_t ConnectAgain() const;

  brixa::testing::TempDir dir_;
  int32_t context_ = -1;
};

}  // namespace brixa::querylib::testing

#endif  // BRIXA_QUERYLIB_TESTS_BACKENDS_H_
