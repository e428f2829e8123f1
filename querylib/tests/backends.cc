#include "backends.h"

#include <cstdlib>
#include <optional>

#include "odbc_targets.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

struct PostgresServer {
  std::string conninfo;
  std::string user;
  std::string password;
};

std::optional<PostgresServer> PostgresFromEnvironment() {
  const char* conninfo = std::getenv("BRIXA_PG_CONNINFO");
  const char* user = std::getenv("BRIXA_PG_USER");
  const char* password = std::getenv("BRIXA_PG_PASSWORD");
  if (conninfo == nullptr || user == nullptr || password == nullptr) return std::nullopt;
  return PostgresServer{conninfo, user, password};
}

Connected ConnectTo(Backend backend, const brixa::testing::TempDir& dir) {
  switch (backend) {
    case Backend::kSqlite:
      dir.Write("native.db", "");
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
  return {-1, "no such backend"};
}

}  // namespace

std::vector<Backend> BuiltBackends() {
#ifdef _WIN32
  return {Backend::kOdbcSqlite, Backend::kOdbcPostgres};
#else
  return {Backend::kSqlite, Backend::kPostgres, Backend::kOdbcSqlite, Backend::kOdbcPostgres};
#endif
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::kSqlite: return "Sqlite";
    case Backend::kPostgres: return "Postgres";
    case Backend::kOdbcSqlite: return "OdbcSqlite3Driver";
    case Backend::kOdbcPostgres: return "OdbcPostgresAnsiDriver";
  }
  return "Unknown";
}

bool IsPostgres(Backend backend) { return backend == Backend::kPostgres || backend == Backend::kOdbcPostgres; }

bool BackendReachable(Backend backend) { return !IsPostgres(backend) || PostgresFromEnvironment().has_value(); }

int32_t ConnectBackend(Backend backend, const brixa::testing::TempDir& dir) {
  const Connected connected = ConnectTo(backend, dir);
  EXPECT_GE(connected.index, 0) << connected.message;
  return connected.index;
}

std::string CreateTable(Backend backend, const std::string& name, const std::string& columns) {
  return std::string(IsPostgres(backend) ? "create temp table " : "create table ") + name + "(" + columns + ")";
}

}  // namespace brixa::querylib::testing
