// What an operation of the library answers: 0 and no message, or a failure
// code and the message that goes with it (the database's own where the
// database failed). The codes are listed in README.md.
#ifndef BRIXA_QUERYLIB_OUTCOME_H_
#define BRIXA_QUERYLIB_OUTCOME_H_

#include <cstdint>
#include <string>
#include <utility>

namespace brixa::querylib {

// The connection is lost; the caller repairs it with reLinkDb. The values are
// the negated Oracle error numbers that callers already test for.
constexpr int32_t kSessionKilled = -28;
constexpr int32_t kConnectionDropped = -3113;
constexpr int32_t kNotConnected = -3114;

// connectDb's failure, setLimits' refusal, and the answer of the entry
// points that only exist to be bound.
constexpr int32_t kConnectFailed = -1;
constexpr int32_t kRefused = -1;
constexpr int32_t kNotSupported = -1;

// A statement ran past the time limit of its context (Oracle's number for a
// cancelled call); not a lost connection: the context stays usable.
constexpr int32_t kTimedOut = -1013;

// The library's own failures.
constexpr int32_t kInvalidArgument = -19001;
constexpr int32_t kInternalFailure = -19002;
constexpr int32_t kUnknownText = -19003;
// An answer passed its context's budget of rows or bytes, or memory ran out
// while it was built.
constexpr int32_t kOverRowBudget = -19004;
constexpr int32_t kOverByteBudget = -19005;
constexpr int32_t kAnswerOutOfMemory = -19006;

// A failing SQLite call answers kSqliteFailure minus its primary result code
// (1 to 255), so SQLITE_ERROR is -20001 and SQLITE_CONSTRAINT -20019.
constexpr int32_t kSqliteFailure = -20000;
// A failing PostgreSQL statement answers kPostgresFailure minus the class of
// its SQLSTATE when the class is two digits (42601 gives -21042), else
// kPostgresOtherFailure.
constexpr int32_t kPostgresFailure = -21000;
constexpr int32_t kPostgresOtherFailure = -21100;
// A failing ODBC call answers kOdbcFailure minus the class of its SQLSTATE
// when the class is two digits (42S02 gives -22042), else kOdbcOtherFailure
// (HY000, IM002, ...).
constexpr int32_t kOdbcFailure = -22000;
constexpr int32_t kOdbcOtherFailure = -22100;

struct Outcome {
  int32_t code = 0;
  std::string message;

  bool ok() const { return code == 0; }
};

inline Outcome Failure(int32_t code, std::string message) { return Outcome{code, std::move(message)}; }

// Whether `code` says the connection is lost (kSessionKilled,
// kConnectionDropped, kNotConnected).
inline bool IsConnectionLost(int32_t code) {
  return code == kSessionKilled || code == kConnectionDropped || code == kNotConnected;
}

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_OUTCOME_H_
