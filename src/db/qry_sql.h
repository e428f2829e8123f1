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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brixa {

// What Execute answers, and OpenContext reports before it ends the process,
// when the query library could not be loaded or lacks an entry point.
extern const char kQueryLibraryNotLoaded[];

// The text of one statement's answer or error message. A small text is
// copied and released to the library at once, while the statement's query
// lock is held; a big one stays where the library put it, so that nothing
// is copied under the lock, and is released with deleteP when this value
// goes, under the query lock again: the library's entry points run one at a
// time.
//
// Ownership and threading: owned by the request that ran the statement and
// used on its thread only.
class QueryAnswer {
 public:
  // Answers up to this size are copied.
  static constexpr std::size_t kCopyLimit = 64 * 1024;

  QueryAnswer() = default;
  QueryAnswer(const QueryAnswer&) = delete;
  QueryAnswer& operator=(const QueryAnswer&) = delete;
  ~QueryAnswer() { Release(); }

  std::string_view text() const { return kept_ != nullptr ? std::string_view(kept_, keptSize_) : copy_; }
  // NUL-terminated.
  const char* c_str() const { return kept_ != nullptr ? kept_ : copy_.c_str(); }
  // False until Execute gave a text (a null text of a successful statement
  // counts as the empty one).
  bool given() const { return given_; }

 private:
  friend class CQrySQL;
  void Set(std::string_view text);
  // Under the query lock: copies a small text of fetchSql and releases it,
  // or keeps a big one; *text becomes null.
  void Take(char** text);
  // Outside the lock: the size of a kept text.
  void MeasureKept();
  void Release();

  std::string copy_;
  char* kept_ = nullptr;
  std::size_t keptSize_ = 0;
  bool given_ = false;
};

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
  int32_t Execute(const std::string& sql, QueryAnswer* answer);
  // The same with the text copied, for the small answers of the bootstrap.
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
