// One open connection to a database, whatever the backend. A connection is
// used by one thread at a time: its context's lock serialises the calls.
#ifndef BRIXA_QUERYLIB_CONNECTION_H_
#define BRIXA_QUERYLIB_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "answer_writer.h"
#include "limits.h"
#include "outcome.h"

namespace brixa::querylib {

// The arguments of connectDb, kept for reLinkDb.
struct ConnectSettings {
  std::string dbname;
  std::string user;
  std::string password;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs the statements of `sql` one after another; `packet` then holds the
  // answer of the last one. Stops at the first failure. A statement that
  // runs longer than `timeout_seconds` (0: no limit) is cancelled, and the
  // run fails with TimedOut; the connection stays usable.
  virtual Outcome Run(const char* sql, int32_t timeout_seconds, AnswerWriter& packet) = 0;
  // Brings the connection back to taking statements after a Run that the
  // packet broke off by throwing (a budget passed, memory ran out): what
  // the database still sends of that statement is cancelled and dropped.
  virtual void Abandon() {}
};

// Opens the database that settings.dbname names: "odbc:CONNECTION-STRING" is
// ODBC; on Linux "postgresql://...", "postgres://..." and "pg:CONNINFO" are
// PostgreSQL, "sqlite:PATH" and every other name a SQLite file (the Windows
// build refuses them). Null, with the reason in *failure, when the database
// refuses.
std::unique_ptr<Connection> OpenConnection(const ConnectSettings& settings, Outcome* failure);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_CONNECTION_H_
