// The databases the ODBC cases reach: a SQLite file through the SQLite3 ODBC
// driver, and the PostgreSQL server of BRIXA_PG_CONNINFO through psqlODBC's
// ANSI driver. The drivers are the ones /etc/odbcinst.ini names; under Wine,
// odbc32.dll hands the calls to the host's unixODBC and its drivers.
#ifndef BRIXA_QUERYLIB_TESTS_ODBC_TARGETS_H_
#define BRIXA_QUERYLIB_TESTS_ODBC_TARGETS_H_

#include <optional>
#include <string>

namespace brixa::querylib::testing {

// The path of a file as the database driver sees it. Under Wine the driver
// is a host program: it needs the host's path of the file, not the Windows
// one.
std::string DriverPath(const std::string& path);

// "odbc:DRIVER={SQLite3};Database=PATH;StepAPI=1" for a database file.
std::string SqliteOdbcName(const std::string& path);

struct OdbcServer {
  std::string dbname;  // odbc:DRIVER={PostgreSQL ANSI};Server=...;Port=...;Database=...;...
  std::string user;
  std::string password;
};
// The server of `conninfo` ("pg:host=H port=P dbname=D") through psqlODBC's
// ANSI driver, in GBK, a thousand rows fetched at a time.
OdbcServer PostgresOdbcServer(const std::string& conninfo, const std::string& user, const std::string& password);
// The server of BRIXA_PG_CONNINFO ("pg:host=H port=P dbname=D"),
// BRIXA_PG_USER and BRIXA_PG_PASSWORD; nullopt when they are not set.
std::optional<OdbcServer> PostgresOdbcServer();

}  // namespace brixa::querylib::testing

#endif  // BRIXA_QUERYLIB_TESTS_ODBC_TARGETS_H_
