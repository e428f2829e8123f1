// Every backend a case can run on, each reached through the entry points:
// the native SQLite and PostgreSQL backends (Linux only) and ODBC over the
// SQLite3 driver and over psqlODBC (both builds). The PostgreSQL ones need
// the server of BRIXA_PG_CONNINFO, BRIXA_PG_USER and BRIXA_PG_PASSWORD.
#ifndef BRIXA_QUERYLIB_TESTS_BACKENDS_H_
#define BRIXA_QUERYLIB_TESTS_BACKENDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brixa::querylib::testing {

enum class Backend { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres };

// The backends of this build.
std::vector<Backend> BuiltBackends();
// "Sqlite", "Postgres", "OdbcSqlite3Driver", "OdbcPostgresAnsiDriver".
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

bool IsPostgres(Backend backend);
// False when the backend needs a server that the environment does not name.
bool BackendReachable(Backend backend);
// A context connected to a fresh database in `dir` (SQLite) or to the
// server; -1 with a test failure when the connection is refused.
int32_t ConnectBackend(Backend backend, const brixa::testing::TempDir& dir);
// "create table NAME(COLUMNS)", a temporary table on PostgreSQL, so that
// cases may run side by side against one server.
std::string CreateTable(Backend backend, const std::string& name, const std::string& columns);

}  // namespace brixa::querylib::testing

#endif  // BRIXA_QUERYLIB_TESTS_BACKENDS_H_
