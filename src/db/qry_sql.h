// CQrySQL: the one process-wide database access object. It owns at most one
// connection of the query library, known by its context index, and runs
// every statement of the process over it, one at a time.
//
// Threads: Execute may be entered from many host threads at once; it holds
// the process-wide query lock around each statement, its reconnect and its
// retry. OpenContext and CloseContext take no lock: the bootstrap calls them
// on the first request before statements of other threads run.
#ifndef BRIXA_DB_QRY_SQL_H_
#define BRIXA_DB_QRY_SQL_H_

#include <cstdint>
#include <string>

namespace brixa {

// What Execute answers, and OpenContext reports before it ends the process,
// when the query library could not be loaded or lacks an entry point.
extern const char kQueryLibraryNotLoaded[];

class CQrySQL {
 public:
  // The instance, created on the first call together with the query lock and
  // the binding of the query library (a failed binding is logged, and the
  // instance is returned all the same). Never destroyed.
  static CQrySQL* GetInstance();

  // The bootstrap of the first request: reads the db settings of
  // if-config.xml (once per process), connects with the configured account,
  // reports whether server and client versions match, and reconnects under
  // the privileged account stored in the database. 0 when done or already
  // connected; -1 when the settings cannot be read (no connection) or a query
  // fails (the configured account's connection stays). A refused connect ends
  // the process. Runs on one thread; takes no lock of its own.
  int32_t Connect();

  // Connects and stores the context index. Returns 0; a connect that the
  // library refuses, or cannot take because it is not bound, is logged,
  // *error takes the message (the library's, or kQueryLibraryNotLoaded), and
  // the process ends with exit status -1: the host's supervisor restarts it.
  int32_t OpenContext(const std::string& dbname, const std::string& user, const std::string& password,
                      std::string* error);
  // Ends the connection; contextIndex keeps its value. -1 without a
  // connection, else the result of the library's disconnect.
  int32_t CloseContext();
  // Runs one statement. 0 with *answer set to the library's answer; -1 with
  // *answer set to the library's message when it gave one, else unchanged.
  // A lost connection is repaired once and the statement repeated once.
  int32_t Execute(const std::string& sql, std::string* answer);
  // 0 when `code` says the connection was lost and the library reconnected
  // under the same context index; -1 otherwise. Runs inside Execute's lock.
  int32_t Reconnect(int32_t code);

  // For tests only: forgets the instance, the query lock and the binding, so
  // that the next GetInstance starts afresh. No other thread may be using
  // them.
  static void ResetForTesting();
  // For tests only: makes the next Connect read if-config.xml again
  // (ResetForTesting does this too).
  static void ForgetSettingsForTesting();

  // The query library's context index of the connection, -1 for none.
  int32_t contextIndex = -1;

 private:
  CQrySQL() = default;
};

}  // namespace brixa

#endif  // BRIXA_DB_QRY_SQL_H_
