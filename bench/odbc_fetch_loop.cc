// brixa_odbc_fetch_loop: the peer of the ODBC backend's big answers, the
// driver's own limit. It runs one statement over an ODBC connection and
// fetches every row into bound column arrays (rowsets of 1,024 rows, every
// column as text, buffers from the column sizes), doing nothing with the
// values; it prints the figures of the best run as one JSON object.
//
// The runs are made on a thread of their own, as the query library runs on a
// host's threads: in a process of one thread, glibc takes every lock (the
// driver's, SQLite's, malloc's) without atomic instructions, which would make
// the loop a faster peer than the driver can be for any host.
//
//   brixa_odbc_fetch_loop --connection CONNECTION-STRING [--runs N] [--warmup W] SQLFILE
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr SQLULEN kRowsetRows = 1024;
constexpr SQLLEN kMinWidth = 64;
constexpr SQLLEN kMaxWidth = 8192;

struct Column {
  SQLLEN width = 0;
  std::vector<char> values;
  std::vector<SQLLEN> lengths;
};

SQLCHAR* Chars(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// Fetches the whole result of `sql`; the rows, or -1 on a failure.
int64_t FetchAll(SQLHDBC connection, const std::string& sql) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement))) return -1;
  SQLULEN fetched = 0;
  SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetRows), 0);
  SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  int64_t rows = -1;
  SQLSMALLINT count = 0;
  if (SQL_SUCCEEDED(SQLExecDirect(statement, Chars(sql), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLNumResultCols(statement, &count))) {
    std::vector<Column> columns(count);
    for (SQLUSMALLINT i = 0; i < count; ++i) {
      SQLCHAR name[256];
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(statement, i + 1, name, sizeof name, &name_length, &type, &size, &digits, &nullable);
      Column& column = columns[i];
      column.width = std::clamp<SQLLEN>(2 * static_cast<SQLLEN>(size) + 1, kMinWidth, kMaxWidth);
      column.values.resize(kRowsetRows * column.width);
      column.lengths.resize(kRowsetRows);
      SQLBindCol(statement, i + 1, SQL_C_CHAR, column.values.data(), column.width, column.lengths.data());
    }
    rows = 0;
    SQLRETURN result;
    while (SQL_SUCCEEDED(result = SQLFetchScroll(statement, SQL_FETCH_NEXT, 0))) rows += fetched;
    if (result != SQL_NO_DATA) rows = -1;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string connection_string;
  std::string file;
  int runs = 3;
  int warmup = 0;
  CLI::App app("brixa_odbc_fetch_loop: a statement's rows fetched into bound arrays, nothing else");
  app.add_option("--connection", connection_string, "the ODBC connection string")->required();
  app.add_option("--runs", runs, "runs; the best one counts")->check(CLI::PositiveNumber);
  app.add_option("--warmup", warmup, "runs made first and not counted")->check(CLI::NonNegativeNumber);
  app.add_option("statement", file, "a file holding the statement")->required();
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(file, std::ios::binary);
  std::ostringstream sql;
  sql << in.rdbuf();
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
  if (!SQL_SUCCEEDED(SQLDriverConnect(connection, nullptr, Chars(connection_string), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "brixa_odbc_fetch_loop: the connection was refused\n");
    return 2;
  }
  double best = 0;
  int64_t rows = 0;
  bool failed = false;
  std::thread runner([&] {
    for (int run = -warmup; run < runs && !failed; ++run) {
      const auto start = std::chrono::steady_clock::now();
      rows = FetchAll(connection, sql.str());
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      failed = rows < 0;
      if (run == 0 || (run > 0 && elapsed < best)) best = elapsed;
    }
  });
  runner.join();
  if (failed) {
    std::fprintf(stderr, "brixa_odbc_fetch_loop: the statement failed\n");
    return 1;
  }
  std::printf("{\"rows\":%lld,\"runs\":%d,\"elapsed_s\":%.6f,\"rows_per_second\":%.1f}\n",
              static_cast<long long>(rows), runs, best, static_cast<double>(rows) / best);
  SQLDisconnect(connection);
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return 0;
}
