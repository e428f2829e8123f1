/*
 * Picks the backend for a database name by its prefix and opens the connection there.
 * OpenConnection tests for ODBC first, in every build, and leaves other names to OpenNative, which
 * the build chooses. Where client libraries are loaded at run time, loading comes before the
 * backend's open call, and a failed load ends the attempt with its reason in *failure.
 */
#include "connection.h"

#include <string_view>

#include "odbc_connection.h"
#if QRYDLL_NATIVE_BACKENDS
#include "client_libraries.h"
#include "postgres_connection.h"
#include "sqlite_connection.h"
#endif

namespace brixa::querylib {
namespace {

constexpr std::string_view kOdbcPrefix = "odbc:";
constexpr std::string_view kPostgresUri = "postgresql://";
constexpr std::string_view kShortPostgresUri = "postgres://";
constexpr std::string_view kPostgresPrefix = "pg:";
constexpr std::string_view kSqlitePrefix = "sqlite:";

// Case-sensitive; substr stops at the end of the name, so a name shorter than the prefix compares
// unequal.
bool StartsWith(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

#if QRYDLL_NATIVE_BACKENDS
std::unique_ptr<Connection> OpenPostgresBackend(const std::string& conninfo, const ConnectSettings& settings,
                                                Outcome* failure) {
  if (!LoadLibpq(failure)) return nullptr;
  return OpenPostgres(conninfo, settings.user, settings.password, failure);
}

std::unique_ptr<Connection> OpenNative(const ConnectSettings& settings, Outcome* failure) {
  const std::string_view name = settings.dbname;
  // URIs are passed on whole, scheme included, whereas "pg:host=a" below reaches libpq as
  // "host=a".
  if (StartsWith(name, kPostgresUri) || StartsWith(name, kShortPostgresUri)) {
    return OpenPostgresBackend(settings.dbname, settings, failure);
  }
  if (StartsWith(name, kPostgresPrefix)) {
    return OpenPostgresBackend(std::string(name.substr(kPostgresPrefix.size())), settings, failure);
  }
  // The prefix also reaches files whose names look like another form: "sqlite:pg:x" opens "pg:x".
  // SQLite gets neither user nor password.
  if (StartsWith(name, kSqlitePrefix)) return OpenSqlite(std::string(name.substr(kSqlitePrefix.size())), failure);
  // A mistyped or upper-case prefix ends here too: "PG:host=a" is taken whole as a SQLite file
  // name.
  return OpenSqlite(settings.dbname, failure);
}
#else
// The Windows build has ODBC alone: odbc32.dll is part of the system, SQLite
// and libpq are not.
std::unique_ptr<Connection> OpenNative(const ConnectSettings&, Outcome* failure) {
  *failure = Failure(kConnectFailed, "this query library takes only database names of the form "
                                     "odbc:CONNECTION-STRING (for example odbc:DSN=NAME or odbc:DRIVER={...};...)");
  return nullptr;
}
#endif

// On Linux the driver manager is loaded by the first ODBC connection; on
// Windows odbc32.dll is linked.
bool OdbcReady(Outcome* failure) {
#if QRYDLL_NATIVE_BACKENDS
  return LoadOdbcDriverManager(failure);
#else
  (void)failure;
  return true;
#endif
}

}  // namespace

std::unique_ptr<Connection> OpenConnection(const ConnectSettings& settings, Outcome* failure) {
  const std::string_view name = settings.dbname;
  if (StartsWith(name, kOdbcPrefix)) {
    if (!OdbcReady(failure)) return nullptr;
    return OpenOdbc(std::string(name.substr(kOdbcPrefix.size())), settings.user, settings.password, failure);
  }
  return OpenNative(settings, failure);
}

}  // namespace brixa::querylib
