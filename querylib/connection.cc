#include "connection.h"

#include <string_view>

#include "postgres_connection.h"
#include "sqlite_connection.h"

namespace brixa::querylib {
namespace {

constexpr std::string_view kPostgresUri = "postgresql://";
constexpr std::string_view kShortPostgresUri = "postgres://";
constexpr std::string_view kPostgresPrefix = "pg:";
constexpr std::string_view kSqlitePrefix = "sqlite:";

bool StartsWith(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

}  // namespace

std::unique_ptr<Connection> OpenConnection(const ConnectSettings& settings, Outcome* failure) {
  const std::string_view name = settings.dbname;
  if (StartsWith(name, kPostgresUri) || StartsWith(name, kShortPostgresUri)) {
    return OpenPostgres(settings.dbname, settings.user, settings.password, failure);
  }
  if (StartsWith(name, kPostgresPrefix)) {
    return OpenPostgres(std::string(name.substr(kPostgresPrefix.size())), settings.user, settings.password, failure);
  }
  if (StartsWith(name, kSqlitePrefix)) return OpenSqlite(std::string(name.substr(kSqlitePrefix.size())), failure);
  return OpenSqlite(settings.dbname, failure);
}

}  // namespace brixa::querylib
