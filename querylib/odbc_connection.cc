#include "odbc_connection.h"

// The ODBC headers need the system's types on Windows.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "cancel_timer.h"
#include "sql_standard.h"

namespace brixa::querylib {
namespace {

// A server that accepts and never answers cannot hold a connectDb longer.
constexpr SQLUINTEGER kLoginTimeoutSeconds = 10;

// Rows fetched at once (a rowset) where the driver can read a long value of
// any row of it; the rowset's buffers stay near kRowsetBytes.
constexpr SQLULEN kMaxRowsetRows = 1024;
constexpr std::size_t kRowsetBytes = 1 << 20;

// Bytes bound per value: numbers and dates as text fit in kTextualBytes;
// values of no useful size get kFirstPartBytes bound and are read whole
// with SQLGetData when longer; no bound buffer exceeds kMaxBoundBytes.
constexpr SQLLEN kTextualBytes = 64;
constexpr SQLLEN kFirstPartBytes = 256;
constexpr SQLLEN kMaxBoundBytes = 8192;
// The part SQLGetData reads of a long value at a time.
constexpr std::size_t kPartBytes = 64 * 1024;
// How long after its time limit the timer cancels a statement that the
// driver's own query timeout did not end.
constexpr std::chrono::milliseconds kCancelGrace{250};
// The diagnostic records a failure's message holds at most.
constexpr SQLSMALLINT kMaxDiagnosticRecords = 8;

// The size drivers give a character column whose length was never declared
// (psqlODBC's MaxVarcharSize, the SQLite driver's untyped columns): no
// useful width. Sizes above kMaxDeclaredChars are none either.
constexpr SQLULEN kCustomaryUnknownSize = 255;
constexpr SQLULEN kMaxDeclaredChars = 65535;
// A column size counts characters; a GBK character takes up to two bytes.
constexpr SQLLEN kBytesPerCharacter = 2;

class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

SQLCHAR* Chars(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

SQLPOINTER IntegerAttribute(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

struct Diagnostics {
  std::string sqlstate;  // of the first record
  std::string message;   // every record, "[SQLSTATE] text", one a line
};

// Diagnostic record `record`: its SQLSTATE and text, however long; false
// when there is no such record.
bool ReadRecord(const Handle& handle, SQLSMALLINT record, std::string* sqlstate, std::string* text) {
  SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
  std::vector<SQLCHAR> buffer(1024);
  for (;;) {
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN result = SQLGetDiagRec(handle.type(), handle.get(), record, state, &native, buffer.data(),
                                           static_cast<SQLSMALLINT>(buffer.size()), &length);
    if (!SQL_SUCCEEDED(result)) return false;
    if (result == SQL_SUCCESS || buffer.size() > static_cast<std::size_t>(length) || buffer.size() >= 32767) {
      *sqlstate = reinterpret_cast<const char*>(state);
      text->assign(reinterpret_cast<const char*>(buffer.data()),
                   std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), buffer.size() - 1));
      return true;
    }
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
}

Diagnostics ReadDiagnostics(const Handle& handle) {
  Diagnostics diagnostics;
  std::string sqlstate, text;
  for (SQLSMALLINT record = 1; record <= kMaxDiagnosticRecords && ReadRecord(handle, record, &sqlstate, &text);
       ++record) {
    if (record == 1) diagnostics.sqlstate = sqlstate;
    if (!diagnostics.message.empty()) diagnostics.message += '\n';
    diagnostics.message += "[" + sqlstate + "] " + text;
  }
  if (diagnostics.message.empty()) diagnostics.message = "the ODBC driver failed without a diagnostic";
  return diagnostics;
}

// What drivers answer for a statement that their query timeout or a cancel
// ended: HYT00 (timeout expired), HY008 (operation cancelled), and
// PostgreSQL's 57014 (statement_timeout, passed on by psqlODBC).
bool IsTimeout(std::string_view sqlstate) { return sqlstate == "HYT00" || sqlstate == "HY008" || sqlstate == "57014"; }

// Characters that would end a bare attribute value or change how the driver
// manager reads it.
bool NeedsBraces(std::string_view value) {
  return value.find_first_of(";{}") != std::string_view::npos || value.front() == ' ' || value.back() == ' ';
}

// "KEY=value", or "KEY={value}" with every '}' doubled where the value holds
// a character that a bare value cannot: any character then stays inside the
// value. (psqlODBC reads braces in PWD but takes UID as it stands, so bare
// values stay bare.)
std::string Attribute(std::string_view key, std::string_view value) {
  std::string attribute(key);
  attribute += '=';
  if (!NeedsBraces(value)) return attribute.append(value);
  attribute += '{';
  for (char c : value) {
    attribute += c;
    if (c == '}') attribute += '}';
  }
  attribute += '}';
  return attribute;
}

std::string FullConnectionString(const std::string& connection_string, const std::string& user,
                                  const std::string& password) {
  std::string full = connection_string;
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"UID", user}, {"PWD", password}}) {
    if (value.empty()) continue;
    if (!full.empty() && full.back() != ';') full += ';';
    full += Attribute(key, value);
  }
  return full;
}

// The answer's field of a column from the driver's description: the SQL
// type gives the type code; character and decimal types give their declared
// width, others the longest value. psqlODBC gives a negative scale in
// PostgreSQL's packing, which no driver's real scale reaches.
FieldSpec DescribedField(std::string name, SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits) {
  FieldSpec field{std::move(name), kString, -1};
  switch (sql_type) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: field.type = kInteger; break;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: field.type = kFloat; break;
    case SQL_DECIMAL: case SQL_NUMERIC:
      field.type = DecimalFieldType(size > 0 ? static_cast<int64_t>(size) : -1, PackedNumericScale(digits));
      if (size > 0) field.declared_width = static_cast<int32_t>(size);
      break;
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME:
    case SQL_TIMESTAMP:
      field.type = kDateTime;
      break;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: field.type = kBinary; break;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
      if (size > 0 && size != kCustomaryUnknownSize && size <= kMaxDeclaredChars) {
        field.declared_width = static_cast<int32_t>(size);
      }
      break;
  }
  return field;
}

// The bound buffer of one column over a rowset, and how a value of it is
// read: as text, or as bytes written in hexadecimal.
struct Column {
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLLEN width = 0;  // bytes of one row's value, the terminating NUL included for text
  std::vector<char> values;
  std::vector<SQLLEN> lengths;

  // The longest value that fits whole in the buffer.
  SQLLEN room() const { return c_type == SQL_C_CHAR ? width - 1 : width; }
};

SQLLEN BoundWidth(SQLSMALLINT sql_type, SQLULEN size, const FieldSpec& field) {
  if (field.type == kBinary) return size > 0 && size <= static_cast<SQLULEN>(kMaxBoundBytes) ? size : kFirstPartBytes;
  if (field.type != kString) return std::max<SQLLEN>(kTextualBytes, static_cast<SQLLEN>(size) + 4);
  if (sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || size == 0 ||
      size > static_cast<SQLULEN>(kMaxBoundBytes / kBytesPerCharacter)) {
    return kFirstPartBytes;
  }
  return kBytesPerCharacter * static_cast<SQLLEN>(size) + 1;
}

// Reads one statement's result sets into the packet; the last one is the
// answer.
class ResultReader {
 public:
  ResultReader(const Handle& statement, bool block_reads) : statement_(statement), block_reads_(block_reads) {}

  // Reads the result set the statement is at: fields, then rows.
  bool ReadResultSet(AnswerWriter& packet) {
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement_.get(), &count))) return false;
    std::vector<FieldSpec> fields;
    columns_.assign(count, Column{});
    for (SQLUSMALLINT i = 0; i < count; ++i) {
      if (!Describe(i, &fields)) return false;
    }
    packet.Begin(fields);
    if (count == 0) return true;
    return BindRowset() && ReadRows(packet);
  }

 private:
  bool Describe(SQLUSMALLINT index, std::vector<FieldSpec>* fields) {
    std::vector<SQLCHAR> name(256);
    SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    for (;;) {
      if (!SQL_SUCCEEDED(SQLDescribeCol(statement_.get(), index + 1, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                        &name_length, &sql_type, &size, &digits, &nullable))) {
        return false;
      }
      if (static_cast<std::size_t>(name_length) < name.size()) break;
      name.resize(static_cast<std::size_t>(name_length) + 1);
    }
    FieldSpec field = DescribedField(std::string(reinterpret_cast<const char*>(name.data()), name_length), sql_type,
                                     size, digits);
    Column& column = columns_[index];
    column.c_type = field.type == kBinary ? SQL_C_BINARY : SQL_C_CHAR;
    column.width = BoundWidth(sql_type, size, field);
    fields->push_back(std::move(field));
    return true;
  }

  bool BindRowset() {
    SQLHSTMT statement = statement_.get();
    // A text of several statements: the buffers of the result before go.
    if (!SQL_SUCCEEDED(SQLFreeStmt(statement, SQL_UNBIND))) return false;
    std::size_t row_bytes = 0;
    for (const Column& column : columns_) row_bytes += column.width + sizeof(SQLLEN);
    rows_ = block_reads_ ? std::max<SQLULEN>(1, std::min<SQLULEN>(kMaxRowsetRows, kRowsetBytes / row_bytes)) : 1;
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, IntegerAttribute(rows_), 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0))) {
      return false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      Column& column = columns_[i];
      column.values.resize(rows_ * column.width);
      column.lengths.resize(rows_);
      if (!SQL_SUCCEEDED(SQLBindCol(statement, static_cast<SQLUSMALLINT>(i + 1), column.c_type, column.values.data(),
                                    column.width, column.lengths.data()))) {
        return false;
      }
    }
    return true;
  }

  bool ReadRows(AnswerWriter& packet) {
    for (;;) {
      fetched_ = 0;
      const SQLRETURN result = SQLFetchScroll(statement_.get(), SQL_FETCH_NEXT, 0);
      if (result == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(result)) return false;
      for (SQLULEN row = 0; row < fetched_; ++row) {
        if (!AppendRow(row, packet)) return false;
      }
    }
  }

  bool AppendRow(SQLULEN row, AnswerWriter& packet) {
    packet.BeginRow();
    bool positioned = rows_ == 1;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column& column = columns_[i];
      const SQLLEN length = column.lengths[row];
      if (length == SQL_NULL_DATA) {
        packet.AppendNull();
      } else if (length != SQL_NO_TOTAL && length <= column.room()) {
        Append(column, column.values.data() + row * column.width, length, packet);
      } else {
        if (!positioned && !SQL_SUCCEEDED(SQLSetPos(statement_.get(), static_cast<SQLSETPOSIROW>(row + 1),
                                                    SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
          return false;
        }
        positioned = true;
        if (!ReadWhole(static_cast<SQLUSMALLINT>(i + 1), column.c_type)) return false;
        Append(column, long_value_.data(), static_cast<SQLLEN>(long_value_.size()), packet);
      }
    }
    packet.EndRow();
    return true;
  }

  static void Append(const Column& column, const char* bytes, SQLLEN length, AnswerWriter& packet) {
    if (column.c_type == SQL_C_BINARY) {
      packet.AppendHex(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length));
    } else {
      packet.AppendValue(bytes, static_cast<std::size_t>(length));
    }
  }

  // A value longer than its bound buffer, read whole with SQLGetData in
  // parts into long_value_ (drivers start again at its first byte).
  bool ReadWhole(SQLUSMALLINT column, SQLSMALLINT c_type) {
    long_value_.clear();
    part_.resize(kPartBytes);
    const SQLLEN room = c_type == SQL_C_CHAR ? static_cast<SQLLEN>(kPartBytes) - 1 : static_cast<SQLLEN>(kPartBytes);
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN result =
          SQLGetData(statement_.get(), column, c_type, part_.data(), static_cast<SQLLEN>(kPartBytes), &length);
      if (result == SQL_NO_DATA || (SQL_SUCCEEDED(result) && length == SQL_NULL_DATA)) return true;
      if (!SQL_SUCCEEDED(result)) return false;
      const bool last = length != SQL_NO_TOTAL && length <= room;
      long_value_.insert(long_value_.end(), part_.data(), part_.data() + (last ? length : room));
      if (last) return true;
    }
  }

  const Handle& statement_;
  const bool block_reads_;
  std::vector<Column> columns_;
  SQLULEN rows_ = 1;
  SQLULEN fetched_ = 0;
  std::vector<char> part_;
  std::vector<char> long_value_;
};

class OdbcConnection : public Connection {
 public:
  OdbcConnection(std::unique_ptr<Handle> environment, std::unique_ptr<Handle> connection)
      : environment_(std::move(environment)), connection_(std::move(connection)) {
    // A long value of any row of a rowset is readable only where the driver
    // can position on it and read a bound column (the SQLite driver cannot:
    // it reads rows one at a time).
    SQLUINTEGER extensions = 0;
    SQLGetInfo(connection_->get(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
    block_reads_ = (extensions & SQL_GD_BLOCK) != 0 && (extensions & SQL_GD_BOUND) != 0;
  }
  ~OdbcConnection() override { SQLDisconnect(connection_->get()); }

  // Callers quote a literal by doubling its single quotes and leave
  // backslashes as they are. A PostgreSQL session whose role or database
  // turned standard_conforming_strings off would read a backslash before a
  // quote as an escape and end the literal early, so every new session
  // (reconnects open new ones) sets it on, as the libpq backend does. Other
  // databases read backslashes literally unless their session says
  // otherwise (the query library's README names the settings). False, with
  // the failure, when the setting is refused.
  bool ReadBackslashesLiterally(Outcome* failure) {
    if (DbmsName() != "PostgreSQL") return true;
    Handle statement(SQL_HANDLE_STMT, connection_->get());
    if (statement && SQL_SUCCEEDED(SQLExecDirect(statement.get(), Chars("set standard_conforming_strings = on"),
                                                 SQL_NTS))) {
      return true;
    }
    *failure = Failure(kConnectFailed, ReadDiagnostics(statement ? statement : *connection_).message);
    return false;
  }

  // The time limit goes to the driver as the statement's query timeout
  // (psqlODBC makes it the server's statement_timeout); for drivers that
  // ignore it (the SQLite driver) a timer cancels the statement a little
  // later, which the driver takes from another thread.
  Outcome Run(const char* sql, int32_t timeout_seconds, AnswerWriter& packet) override {
    if (lost_) return Failure(kNotConnected, "the connection to the database was lost; reLinkDb reconnects");
    Handle statement(SQL_HANDLE_STMT, connection_->get());
    if (!statement) return Lost(*connection_);
    if (timeout_seconds <= 0) return RunStatements(statement, sql, packet).outcome;
    SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT, IntegerAttribute(timeout_seconds), 0);
    const CancelTimer timer(CancelTimer::Clock::now() + std::chrono::seconds(timeout_seconds) + kCancelGrace,
                            [&statement] { SQLCancel(statement.get()); });
    Ended ended = RunStatements(statement, sql, packet);
    return !ended.outcome.ok() && (timer.fired() || IsTimeout(ended.sqlstate)) ? TimedOut(timeout_seconds)
                                                                               : std::move(ended.outcome);
  }

 private:
  struct Ended {
    Outcome outcome;
    std::string sqlstate;  // of a failure
  };

  // A text of several statements gives one result per statement, read in
  // turn; the packet keeps the last.
  Ended RunStatements(const Handle& statement, const char* sql, AnswerWriter& packet) {
    ResultReader reader(statement, block_reads_);
    packet.Begin({});
    for (SQLRETURN result = SQLExecDirect(statement.get(), Chars(sql), SQL_NTS);;
         result = SQLMoreResults(statement.get())) {
      if (result == SQL_NO_DATA) return {};
      if (!SQL_SUCCEEDED(result) || !reader.ReadResultSet(packet)) return Failed(statement);
    }
  }

  Ended Failed(const Handle& handle) {
    Diagnostics diagnostics = ReadDiagnostics(handle);
    std::string sqlstate = diagnostics.sqlstate;
    return {Lost(std::move(diagnostics)), std::move(sqlstate)};
  }

  // The failure of the last call on `handle`; a lost connection stays lost
  // until reLinkDb.
  Outcome Lost(const Handle& handle) { return Lost(ReadDiagnostics(handle)); }
  Outcome Lost(Diagnostics diagnostics) {
    const int32_t code = SqlstateFailureCode(diagnostics.sqlstate, ConnectionDead(), kOdbcCodes);
    lost_ = code == kSessionKilled || code == kConnectionDropped;
    return Failure(code, std::move(diagnostics.message));
  }

  // The database's product name as the driver gives it (psqlODBC:
  // "PostgreSQL"); empty when the driver does not say.
  std::string DbmsName() const {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection_->get(), SQL_DBMS_NAME, name, sizeof name, &length))) return "";
    return reinterpret_cast<const char*>(name);
  }

  bool ConnectionDead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(connection_->get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
  }

  std::unique_ptr<Handle> environment_;
  std::unique_ptr<Handle> connection_;
  bool block_reads_ = false;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<Connection> OpenOdbc(const std::string& connection_string, const std::string& user,
                                     const std::string& password, Outcome* failure) {
  if (connection_string.empty()) {
    *failure = Failure(kConnectFailed, "no ODBC connection string is given");
    return nullptr;
  }
  auto environment = std::make_unique<Handle>(SQL_HANDLE_ENV, nullptr);
  if (!*environment ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(environment->get(), SQL_ATTR_ODBC_VERSION, IntegerAttribute(SQL_OV_ODBC3), 0))) {
    *failure = Failure(kConnectFailed, "the ODBC driver manager cannot be used");
    return nullptr;
  }
  auto connection = std::make_unique<Handle>(SQL_HANDLE_DBC, environment->get());
  if (!*connection) {
    *failure = Failure(kConnectFailed, ReadDiagnostics(*environment).message);
    return nullptr;
  }
  SQLSetConnectAttr(connection->get(), SQL_ATTR_LOGIN_TIMEOUT, IntegerAttribute(kLoginTimeoutSeconds), 0);
  // The driver's completed connection string is not asked for: it holds the
  // password.
  const std::string full = FullConnectionString(connection_string, user, password);
  const SQLRETURN result = SQLDriverConnect(connection->get(), nullptr, Chars(full.c_str()), SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(result)) {
    *failure = Failure(kConnectFailed, ReadDiagnostics(*connection).message);
    return nullptr;
  }
  auto opened = std::make_unique<OdbcConnection>(std::move(environment), std::move(connection));
  if (!opened->ReadBackslashesLiterally(failure)) return nullptr;
  return opened;
}

}  // namespace brixa::querylib
