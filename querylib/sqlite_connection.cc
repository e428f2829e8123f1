#include "sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "real_text.h"
#include "sql_standard.h"

namespace brixa::querylib {
namespace {

// How long a statement waits for another connection's lock on the file.
constexpr int kBusyTimeoutMilliseconds = 10000;

// SQLite's busy handler: waits for another connection's lock on the file,
// with the growing pauses of SQLite's own busy timeout, until
// kBusyTimeoutMilliseconds have passed. The query library has no log of its
// own: the first pause of a wait writes one line to standard error, so that
// the operator learns why a statement stalls before it fails with "database
// is locked". `db` is the waiting connection; its file name is GBK, as the
// plug-in gives it.
int WaitForLock(void* db, int pauses_before) {
  static constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kPauseCount = sizeof kPauses / sizeof kPauses[0];
  if (pauses_before == 0) {
    std::fprintf(stderr, "qrydll: a statement waits up to %d s for a lock on the SQLite database %s\n",
                 kBusyTimeoutMilliseconds / 1000, sqlite3_db_filename(static_cast<sqlite3*>(db), "main"));
    std::fflush(stderr);
  }
  int waited = 0;
  for (int i = 0; i < pauses_before; ++i) waited += kPauses[i < kPauseCount ? i : kPauseCount - 1];
  const int pause = kPauses[pauses_before < kPauseCount ? pauses_before : kPauseCount - 1];
  if (waited + pause > kBusyTimeoutMilliseconds) return 0;
  sqlite3_sleep(pause);
  return 1;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Statements read and write the database and no other file: an ATTACH of
// any file (VACUUM INTO attaches its output file as one) and extension
// loading are refused whatever the statement, when it is prepared. An empty
// name is the temporary database that SQLite makes and deletes itself,
// which a plain VACUUM attaches; ":memory:" has no file.
int RefuseOtherFiles(void*, int action, const char* first, const char* second, const char*, const char*) {
  if (action == SQLITE_ATTACH) {
    const std::string_view file = first != nullptr ? first : "";
    return file.empty() || file == ":memory:" ? SQLITE_OK : SQLITE_DENY;
  }
  if (action == SQLITE_FUNCTION && second != nullptr && sqlite3_stricmp(second, "load_extension") == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// "FILE?mode=ro" names FILE, opened read-only.
constexpr std::string_view kReadOnlySuffix = "?mode=ro";

struct OpenTarget {
  std::string file;
  int flags;
};

// An existing file only: a mistyped name must not become a new empty
// database. Each connection is used under its context's lock: SQLite's own
// mutex would only repeat that.
OpenTarget TargetOf(const std::string& name) {
  const std::string_view text = name;
  if (text.size() > kReadOnlySuffix.size() && text.substr(text.size() - kReadOnlySuffix.size()) == kReadOnlySuffix) {
    return {name.substr(0, text.size() - kReadOnlySuffix.size()), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX};
  }
  return {name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX};
}

Outcome SqliteFailure(sqlite3* db, int result) {
  return Failure(kSqliteFailure - (result & 0xff), sqlite3_errmsg(db));
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool ContainsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// The numbers in the parentheses of a declared type: "NUMBER(10,2)" gives
// precision 10 and scale 2; a missing number stays -1.
struct TypeSize {
  long precision = -1;
  long scale = -1;
};

TypeSize ParseTypeSize(const std::string& declared) {
  TypeSize size;
  const std::size_t open = declared.find('(');
  if (open == std::string::npos) return size;
  char* end = nullptr;
  size.precision = std::strtol(declared.c_str() + open + 1, &end, 10);
  if (end == declared.c_str() + open + 1) size.precision = -1;
  if (*end == ',') size.scale = std::strtol(end + 1, nullptr, 10);
  return size;
}

// The field of a column from its declared type, read the way SQLite derives
// affinity from it, with dates and decimals told apart as Oracle tells them.
// Columns without a declared type (expressions) are decided by their values.
FieldSpec DeclaredField(const char* name, const char* declared_type) {
  FieldSpec field{name, kUndecided, -1};
  if (declared_type == nullptr) return field;
  const std::string declared = UpperAscii(declared_type);
  const TypeSize size = ParseTypeSize(declared);
  field.declared_width = static_cast<int32_t>(size.precision);
  if (ContainsAny(declared, {"INT"})) {
    field.type = kInteger;
  } else if (ContainsAny(declared, {"CHAR", "CLOB", "TEXT"})) {
    field.type = kString;
  } else if (ContainsAny(declared, {"BLOB", "RAW"})) {
    field.type = kBinary;
  } else if (ContainsAny(declared, {"REAL", "FLOA", "DOUB"})) {
    field.type = kFloat;
  } else if (ContainsAny(declared, {"DATE", "TIME"})) {
    field.type = kDateTime;
  } else if (ContainsAny(declared, {"NUM", "DEC"})) {
    field.type = DecimalFieldType(size.precision, size.scale);
  }
  return field;
}

FieldType StorageType(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return kInteger;
    case SQLITE_FLOAT: return kFloat;
    case SQLITE_BLOB: return kBinary;
    default: return kString;
  }
}

// Into `fields`, whose memory a connection keeps from one statement to the
// next.
void DescribeFields(sqlite3_stmt* statement, std::vector<FieldSpec>& fields) {
  fields.clear();
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    if (name == nullptr) throw std::bad_alloc();
    fields.push_back(DeclaredField(name, sqlite3_column_decltype(statement, i)));
  }
}

// The decimal text SQLite gives an integer, written here: asking SQLite for
// the text converts the value inside the statement first, which costs
// several times as much.
void AppendInteger(sqlite3_int64 value, AnswerWriter& packet) {
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  packet.AppendValue(digits, static_cast<std::size_t>(written.ptr - digits));
}

// A REAL value's text as SQLite gives it, written here (real_text.h);
// SQLite's own conversion, the slowest part of a big answer's writing, for
// the few values it leaves to SQLite.
void AppendReal(sqlite3_value* value, AnswerWriter& packet) {
  char text[kRealTextRoom];
  const std::size_t size = WriteRealText(sqlite3_value_double(value), text);
  if (size != 0) return packet.AppendValue(text, size);
  const auto* converted = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (converted == nullptr) throw std::bad_alloc();
  packet.AppendValue(converted, sqlite3_value_bytes(value));
}

// One call for the column's value, then calls on the value itself, which
// skip the statement's checks that every sqlite3_column_* call repeats. The
// value is used at once, under the context's lock: SQLite's rule against
// reading an unprotected value from another thread does not arise.
void AppendValue(sqlite3_stmt* statement, int column, AnswerWriter& packet) {
  sqlite3_value* value = sqlite3_column_value(statement, column);
  const int storage_class = sqlite3_value_type(value);
  if (storage_class == SQLITE_NULL) return packet.AppendNull();
  packet.DecideType(column, StorageType(storage_class));
  if (storage_class == SQLITE_INTEGER) return AppendInteger(sqlite3_value_int64(value), packet);
  if (storage_class == SQLITE_FLOAT) return AppendReal(value, packet);
  if (storage_class == SQLITE_BLOB) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
    return packet.AppendHex(bytes, sqlite3_value_bytes(value));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) throw std::bad_alloc();
  packet.AppendValue(text, sqlite3_value_bytes(value));
}

// Reading the schema makes a file that is no database fail at connect rather
// than at the first statement. It needs the file's shared lock, which a
// writer elsewhere may hold: then it does not wait, and the connection is
// made all the same (its statements wait for the lock in their turn).
int ReadSchemaUnlessLocked(sqlite3* db) {
  const int result = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  return result == SQLITE_BUSY ? SQLITE_OK : result;
}

bool OnlyWhiteSpaceLeft(const char* rest) {
  while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r') ++rest;
  return *rest == '\0';
}

// The prepared statements of the last texts that were one statement each,
// newest first, reused when the same text comes again: the plug-in sends the
// same few texts over and over. A statement that SQLite finds out of date
// after a schema change is prepared again by sqlite3_step itself, so its
// fields are described only after the first step.
class StatementCache {
 public:
  static constexpr std::size_t kSize = 16;

  // The kept statement of `sql`, taken out of the cache; null when none.
  // Its entry stays in place, empty, until Keep brings it back to the front
  // with its text's memory: a text that comes again costs no allocation.
  Statement Take(const char* sql) {
    for (Entry& entry : entries_) {
      if (entry.statement != nullptr && entry.sql == sql) return std::move(entry.statement);
    }
    return nullptr;
  }
  // Keeps a statement that ran to its end, ready to run again, in front.
  void Keep(const char* sql, Statement statement) {
    sqlite3_reset(statement.get());
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [sql](const Entry& kept) { return kept.statement == nullptr && kept.sql == sql; });
    if (entry == entries_.end()) {
      if (entries_.size() < kSize) entries_.emplace_back();
      entry = entries_.end() - 1;
      entry->sql = sql;
    }
    entry->statement = std::move(statement);
    std::rotate(entries_.begin(), entry, entry + 1);
  }

 private:
  struct Entry {
    std::string sql;
    Statement statement;
  };
  std::vector<Entry> entries_;
};

// The time limit of one run: while it lives, SQLite's progress handler looks
// at the clock every kProgressSteps virtual machine steps and interrupts the
// statement once the deadline has passed (sqlite3_step then fails with
// SQLITE_INTERRUPT), and the wait for another connection's lock ends at the
// deadline too (the step fails with SQLITE_BUSY). The handlers run on the
// thread of the run.
class RunDeadline {
 public:
  // About a millisecond of work of a typical statement between looks.
  static constexpr int kProgressSteps = 10000;

  RunDeadline(sqlite3* db, int32_t timeout_seconds) : db_(db) {
    if (timeout_seconds <= 0) return;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    sqlite3_progress_handler(db_, kProgressSteps, &RunDeadline::Check, this);
    sqlite3_busy_handler(db_, &RunDeadline::WaitForLockUntilDeadline, this);
  }
  ~RunDeadline() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_busy_handler(db_, &WaitForLock, db_);
  }
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // Whether a handler ended a statement of the run at the deadline.
  bool interrupted() const { return interrupted_; }

 private:
  static int Check(void* self) {
    auto* deadline = static_cast<RunDeadline*>(self);
    deadline->interrupted_ = std::chrono::steady_clock::now() >= deadline->deadline_;
    return deadline->interrupted_ ? 1 : 0;
  }
  static int WaitForLockUntilDeadline(void* self, int pauses_before) {
    auto* deadline = static_cast<RunDeadline*>(self);
    return Check(self) != 0 ? 0 : WaitForLock(deadline->db_, pauses_before);
  }

  sqlite3* const db_;
  std::chrono::steady_clock::time_point deadline_;
  bool interrupted_ = false;
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  Outcome Run(const char* sql, int32_t timeout_seconds, AnswerWriter& packet) override {
    RunDeadline deadline(db_, timeout_seconds);
    Outcome outcome = RunText(sql, packet);
    return deadline.interrupted() ? TimedOut(timeout_seconds) : outcome;
  }

 private:
  // A text seen before runs its kept statement; any other is prepared a
  // statement at a time, and kept when it was one statement that succeeded.
  Outcome RunText(const char* sql, AnswerWriter& packet) {
    if (Statement kept = cache_.Take(sql)) return RunAndKeep(sql, std::move(kept), packet);
    const char* rest = sql;
    while (*rest != '\0') {
      sqlite3_stmt* prepared = nullptr;
      const char* start = rest;
      const int result = sqlite3_prepare_v2(db_, rest, -1, &prepared, &rest);
      Statement statement(prepared);
      if (result != SQLITE_OK) return SqliteFailure(db_, result);
      if (statement == nullptr) continue;  // only white space or a comment was left
      if (start == sql && OnlyWhiteSpaceLeft(rest)) return RunAndKeep(sql, std::move(statement), packet);
      Outcome outcome = RunStatement(statement.get(), packet);
      if (!outcome.ok()) return outcome;
    }
    return {};
  }

  Outcome RunAndKeep(const char* sql, Statement statement, AnswerWriter& packet) {
    Outcome outcome = RunStatement(statement.get(), packet);
    if (outcome.ok()) cache_.Keep(sql, std::move(statement));
    return outcome;
  }

  // Fields are described after the first step, when a statement that the
  // schema made out of date has been prepared again.
  Outcome RunStatement(sqlite3_stmt* statement, AnswerWriter& packet) {
    int result = sqlite3_step(statement);
    DescribeFields(statement, fields_);
    packet.Begin(fields_);
    const int columns = sqlite3_column_count(statement);
    for (; result == SQLITE_ROW; result = sqlite3_step(statement)) {
      packet.BeginRow();
      for (int i = 0; i < columns; ++i) AppendValue(statement, i, packet);
      packet.EndRow();
    }
    if (result != SQLITE_DONE) return SqliteFailure(db_, result);
    return {};
  }

  sqlite3* db_;
  StatementCache cache_;
  std::vector<FieldSpec> fields_;  // of the statement that runs
};

// SQLite without its memory statistics: they take a mutex at every
// allocation and free, and nothing here reads them (no soft heap limit is
// set). Possible only before SQLite's first use in the process: where
// another part of the process used it first, SQLite refuses and keeps them.
void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path, Outcome* failure) {
  if (path.empty()) {
    *failure = Failure(kConnectFailed, "no database file is named");
    return nullptr;
  }
  ConfigureSqliteOnce();
  sqlite3* db = nullptr;
  const OpenTarget target = TargetOf(path);
  int result = sqlite3_open_v2(target.file.c_str(), &db, target.flags, nullptr);
  auto connection = std::make_unique<SqliteConnection>(db);
  if (db == nullptr) throw std::bad_alloc();
  if (result == SQLITE_OK) result = sqlite3_set_authorizer(db, &RefuseOtherFiles, nullptr);
  if (result == SQLITE_OK) result = ReadSchemaUnlessLocked(db);
  if (result == SQLITE_OK) result = sqlite3_busy_handler(db, &WaitForLock, db);
  if (result != SQLITE_OK) {
    // The file it tried is named: a relative name is read from the host's
    // current folder, which an operator may not have in mind.
    *failure = Failure(kConnectFailed, std::string(sqlite3_errmsg(db)) + ": " + target.file);
    return nullptr;
  }
  return connection;
}

}  // namespace brixa::querylib
