// Named after its class CQrySQL, a name the system uses; what the file is
// for: the plug-in's access to the database.
//
// CQrySQL: the one process-wide database access object. It owns the
// connection contexts of the query library, known by their context indexes:
// the bootstrap's (contextIndex) and, with a poolsize above 1, the further
// ones that the bootstrap opens with the account it ends on.
//
// Threads: Execute may be entered from many host threads at once; each
// statement takes a free context of the pool (ContextPool) for its whole run,
// its reconnect and its retry included, so one thread at a time uses each
// context, and with one context all statements run one at a time (a
// HeldContext keeps one context for several statements of a thread). Every
// text the library hands out is copied and released (deleteP) before the
// context is used again or given back: a library may keep one answer buffer
// per context and overwrite it at the next call.
// OpenContext, CloseContext and OpenFurtherContexts take no lock: the
// bootstrap calls them on the first request before statements of other
// threads run.
#ifndef BRIXA_DB_QRY_SQL_H_
#define BRIXA_DB_QRY_SQL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brixa {

// What Execute answers, and OpenContext reports before it ends the process,
// when the query library could not be loaded or lacks an entry point.
extern const char kQueryLibraryNotLoaded[];

class ContextLease;

// Holds one context of the pool for every statement that this thread runs
// through CQrySQL::Execute while the object lives, instead of a lease for
// each: a request's template look-up and its statement then take the pool
// once. Not nested; used on the thread that made it.
class HeldContext {
 public:
  HeldContext();
  ~HeldContext();
  HeldContext(const HeldContext&) = delete;
  HeldContext& operator=(const HeldContext&) = delete;

 private:
  friend class CQrySQL;
  std::unique_ptr<ContextLease> lease_;
};

class CQrySQL {
 public:
  // The instance, created on the first call together with the context pool
  // (one slot) and the binding of the query library (a failed binding is logged, and the
  // instance is returned all the same). Never destroyed.
  static CQrySQL* GetInstance();

  // The bootstrap of the first request: reads the db settings of
  // if-config.xml (once per process), connects with the configured account,
  // reports whether server and client versions match, and reconnects under
  // the privileged account stored in the database; with a poolsize N above 1
  // it then opens N - 1 further contexts with the account it ended on. 0 when
  // done or already connected; -1 when the settings cannot be read (no
  // connection) or a query fails (the configured account's connection stays,
  // and the further contexts use it too). A refused connect ends the process.
  // Runs on one thread; takes no lock of its own.
  int32_t Connect();

  // Connects, stores the context index and hands it the limits of the db
  // settings. Returns 0; a connect that the library refuses, or cannot take
  // because it is not bound, is logged, *error takes the message (the
  // library's, or kQueryLibraryNotLoaded), and the process ends with exit
  // status -1: the host's supervisor restarts it.
  int32_t OpenContext(const std::string& dbname, const std::string& user, const std::string& password,
                      std::string* error);
  // Connects as OpenContext does until the pool holds `poolsize` contexts,
  // contextIndex counted, and lets statements use them. Returns 0.
  int32_t OpenFurtherContexts(const std::string& dbname, const std::string& user, const std::string& password,
                              int32_t poolsize);
  // Ends the connection; contextIndex keeps its value. -1 without a
  // connection, else the result of the library's disconnect.
  int32_t CloseContext();
  // Runs one statement. 0 with *answer set to the library's answer; -1 with
  // *answer set to the library's message when it gave one, else unchanged.
  // A lost connection is repaired once and the statement repeated once.
  int32_t Execute(const std::string& sql, std::string* answer);
  // 0 when `code` says the connection was lost and the library reconnected
  // `context` under the same index (its limits handed to it again); -1
  // otherwise. Runs inside Execute, while the statement holds `context`.
  int32_t Reconnect(int32_t code, int32_t context);
  // The contexts of the pool, contextIndex first.
  std::vector<int32_t> Contexts() const;

  // For tests only: forgets the instance, the context pool and the binding,
  // so that the next GetInstance starts afresh. No other thread may be using
  // them.
  static void ResetForTesting();
  // For tests only: makes the next Connect read if-config.xml again
  // (ResetForTesting does this too).
  static void ForgetSettingsForTesting();

  // The query library's context index of the bootstrap's connection, -1 for
  // none; slot 0 of the pool.
  int32_t contextIndex = -1;

 private:
  CQrySQL() = default;
  // Connects and hands the new context its limits, or ends the process.
  int32_t ConnectOne(const std::string& dbname, const std::string& user, const std::string& password,
                     std::string* error);
  // The context index of a slot of the pool.
  int32_t ContextAt(int slot) const;
  // Runs the statement on the context of `slot`, which the caller holds.
  int32_t Fetch(int slot, const std::string& sql, std::string* answer);

  // Slots 1 .. N - 1; written by the bootstrap before other threads run.
  std::vector<int32_t> further_;
};

}  // namespace brixa

#endif  // BRIXA_DB_QRY_SQL_H_
