#include "postgres_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_standard.h"

namespace brixa::querylib {
namespace {

// A connection string may say otherwise; without it an unreachable host
// would hold the caller's thread for the system's TCP timeout.
constexpr char kConnectTimeoutSeconds[] = "10";

// The built-in types whose field type or declared width the answer tells.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;
constexpr Oid kDateOid = 1082;
constexpr Oid kTimeOid = 1083;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;
constexpr Oid kTimeTzOid = 1266;
constexpr Oid kNumericOid = 1700;
// Type modifiers of char, varchar and numeric count this header.
constexpr int kTypmodHeader = 4;

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's messages end with a line feed.
std::string Trimmed(const char* message) {
  std::string_view text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// A connection that went bad while the query was sent or read is dropped
// whatever the SQLSTATE says.
int32_t FailureCode(PGconn* conn, std::string_view sqlstate) {
  return SqlstateFailureCode(sqlstate, PQstatus(conn) == CONNECTION_BAD, kPostgresCodes);
}

Outcome ConnectionFailure(PGconn* conn) {
  std::string message = Trimmed(PQerrorMessage(conn));
  if (message.empty()) message = "the connection to the server was lost";
  return Failure(FailureCode(conn, ""), std::move(message));
}

Outcome StatementFailure(PGconn* conn, const PGresult* result) {
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string message = Trimmed(PQresultErrorMessage(result));
  if (message.empty()) return ConnectionFailure(conn);
  return Failure(FailureCode(conn, sqlstate != nullptr ? sqlstate : ""), std::move(message));
}

bool IsCancellation(const PGresult* result) {
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return sqlstate != nullptr && std::string_view(sqlstate) == "57014";
}

// COPY needs a data stream of its own, which fetchSql has not: refuse it and
// bring the connection back to reading results.
Outcome AbandonCopy(PGconn* conn, ExecStatusType status) {
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(conn, "COPY FROM STDIN is not supported by the query library");
  } else {
    char* data = nullptr;
    while (PQgetCopyData(conn, &data, 0) > 0) PQfreemem(data);
  }
  return Failure(kPostgresOtherFailure, "COPY to or from the client is not supported by the query library");
}

struct NumericSize {
  int precision = -1;
  int scale = 0;
};

// numeric(p, s) packs p into the high half and s, which may be negative,
// into the low 11 bits of the modifier.
NumericSize NumericSizeOf(int typmod) {
  if (typmod < kTypmodHeader) return {};
  const int packed = typmod - kTypmodHeader;
  return {(packed >> 16) & 0xffff, PackedNumericScale(packed)};
}

FieldSpec DescribeField(const PGresult* result, int column) {
  const Oid type = PQftype(result, column);
  const int typmod = PQfmod(result, column);
  FieldSpec field{PQfname(result, column), kString, -1};
  switch (type) {
    case kInt2Oid: case kInt4Oid: case kInt8Oid: case kOidOid: field.type = kInteger; break;
    case kFloat4Oid: case kFloat8Oid: field.type = kFloat; break;
    case kDateOid: case kTimeOid: case kTimestampOid: case kTimestampTzOid: case kTimeTzOid:
      field.type = kDateTime;
      break;
    case kByteaOid: field.type = kBinary; break;
    case kBpcharOid: case kVarcharOid:
      if (typmod >= kTypmodHeader) field.declared_width = typmod - kTypmodHeader;
      break;
    case kNumericOid: {
      const NumericSize size = NumericSizeOf(typmod);
      field.type = DecimalFieldType(size.precision, size.scale);
      field.declared_width = size.precision;
      break;
    }
  }
  return field;
}

std::vector<FieldSpec> DescribeFields(const PGresult* result) {
  std::vector<FieldSpec> fields;
  for (int i = 0; i < PQnfields(result); ++i) fields.push_back(DescribeField(result, i));
  return fields;
}

// bytea arrives in the server's hex form "\x0a1b"; the answer holds the
// digits alone, as SQLite's binary values do.
void AppendValue(const PGresult* result, int row, int column, AnswerWriter& packet) {
  if (PQgetisnull(result, row, column)) return packet.AppendNull();
  const char* value = PQgetvalue(result, row, column);
  std::size_t size = PQgetlength(result, row, column);
  if (PQftype(result, column) == kByteaOid && size >= 2 && value[0] == '\\' && value[1] == 'x') {
    value += 2;
    size -= 2;
  }
  packet.AppendValue(value, size);
}

// Reads the results of one query text into the packet. In single-row mode a
// statement with rows gives one result per row and then one without rows;
// every other statement gives one result. After a failure the remaining
// results are only drained, as libpq requires.
class ResultReader {
 public:
  ResultReader(PGconn* conn, AnswerWriter& packet) : conn_(conn), packet_(packet) {}

  const Outcome& outcome() const { return outcome_; }
  // Whether the statement failed because it was cancelled: SQLSTATE 57014,
  // which statement_timeout gives as well.
  bool cancelled() const { return cancelled_; }

  void Take(const PGresult* result) {
    if (!outcome_.ok()) return;
    const ExecStatusType status = PQresultStatus(result);
    switch (status) {
      case PGRES_SINGLE_TUPLE: return AppendRows(result, false);
      case PGRES_TUPLES_OK: return AppendRows(result, true);
      case PGRES_COMMAND_OK: case PGRES_EMPTY_QUERY: return packet_.Begin({});
      case PGRES_COPY_IN: case PGRES_COPY_OUT: outcome_ = AbandonCopy(conn_, status); return;
      default:
        cancelled_ = IsCancellation(result);
        outcome_ = StatementFailure(conn_, result);
        return;
    }
  }

 private:
  void AppendRows(const PGresult* result, bool statement_ends) {
    if (!inside_statement_) packet_.Begin(DescribeFields(result));
    inside_statement_ = !statement_ends;
    const int columns = PQnfields(result);
    for (int row = 0; row < PQntuples(result); ++row) {
      packet_.BeginRow();
      for (int column = 0; column < columns; ++column) AppendValue(result, row, column, packet_);
      packet_.EndRow();
    }
  }

  PGconn* conn_;
  AnswerWriter& packet_;
  Outcome outcome_;
  bool cancelled_ = false;
  bool inside_statement_ = false;
};

void IgnoreNotice(void*, const char*) {}

// Runs a "set ..." of the session; false when it failed (the connection's
// error message tells why).
bool SetSession(PGconn* conn, const std::string& setting) {
  if (PQsendQuery(conn, setting.c_str()) == 0) return false;
  bool set = false;
  while (Result result{PQgetResult(conn)}) set = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  return set;
}

// Callers quote a literal by doubling its single quotes and leave
// backslashes as they are; a session whose role or database turned
// standard_conforming_strings off would read a backslash before a quote as an
// escape and end the literal early. Every new session, reconnects included,
// comes through here.
bool ReadBackslashesLiterally(PGconn* conn) { return SetSession(conn, "set standard_conforming_strings = on"); }

// Asks the server, over a connection of its own, to cancel what the session
// runs; the session's results then end with SQLSTATE 57014. A cancel that
// cannot be sent leaves the statement to run to its end.
void CancelStatement(PGconn* conn) {
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) return;
  char error[256];
  PQcancel(cancel, error, sizeof error);
  PQfreeCancel(cancel);
}

// The server's statement_timeout in milliseconds for a limit in seconds; 0
// is none, as it is for the server.
std::string StatementTimeoutSetting(int32_t timeout_seconds) {
  constexpr int64_t kLongestMilliseconds = std::numeric_limits<int32_t>::max();
  return "set statement_timeout = " +
         std::to_string(std::min<int64_t>(int64_t{timeout_seconds} * 1000, kLongestMilliseconds));
}

class PostgresConnection : public Connection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  // Rows are taken one by one as they arrive (single-row mode), so a big
  // result is never held twice. The time limit is the server's
  // statement_timeout, which holds for each statement of the text.
  Outcome Run(const char* sql, int32_t timeout_seconds, AnswerWriter& packet) override {
    if (PQstatus(conn_) != CONNECTION_OK || !KeepTimeout(timeout_seconds) || PQsendQuery(conn_, sql) == 0) {
      return ConnectionFailure(conn_);
    }
    PQsetSingleRowMode(conn_);
    ResultReader reader(conn_, packet);
    while (Result result{PQgetResult(conn_)}) reader.Take(result.get());
    if (timeout_seconds > 0 && reader.cancelled()) return TimedOut(timeout_seconds);
    return reader.outcome();
  }

  // The rows still on their way are cancelled and dropped.
  void Abandon() override {
    if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) CancelStatement(conn_);
    while (Result result{PQgetResult(conn_)}) {
    }
  }

 private:
  // Sets statement_timeout when the limit differs from the one the session
  // has; a new session (a reconnect makes one) has none of ours yet.
  bool KeepTimeout(int32_t timeout_seconds) {
    if (timeout_seconds == session_timeout_seconds_) return true;
    if (!SetSession(conn_, StatementTimeoutSetting(timeout_seconds))) return false;
    session_timeout_seconds_ = timeout_seconds;
    return true;
  }

  PGconn* conn_;
  int32_t session_timeout_seconds_ = 0;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& user,
                                         const std::string& password, Outcome* failure) {
  // Later keywords override what the expanded connection string says: the
  // timeout is a default, the account and the encoding are not.
  const char* const keywords[] = {"connect_timeout", "dbname", "user", "password", "client_encoding", nullptr};
  const char* const values[] = {kConnectTimeoutSeconds, conninfo.c_str(), user.c_str(), password.c_str(), "GBK",
                                nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) throw std::bad_alloc();
  auto connection = std::make_unique<PostgresConnection>(conn);
  if (PQstatus(conn) != CONNECTION_OK || !ReadBackslashesLiterally(conn)) {
    *failure = Failure(kConnectFailed, Trimmed(PQerrorMessage(conn)));
    return nullptr;
  }
  // Notices (warnings of the server) would otherwise go to standard error.
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  return connection;
}

}  // namespace brixa::querylib
