// Client libraries that the query library loads when a database name first
// picks their backend, not when the query library itself is loaded: a
// process that reads SQLite alone never maps libpq or the ODBC driver
// manager (and the libraries they bring), so it starts faster. Linux only;
// on Windows odbc32.dll is part of the system and linked as usual.
#ifndef BRIXA_QUERYLIB_SYSTEM_LIBRARY_H_
#define BRIXA_QUERYLIB_SYSTEM_LIBRARY_H_

#include <atomic>
#include <mutex>
#include <string>

#include "outcome.h"

namespace brixa::querylib {

// Opens a library by the name the dynamic loader looks up (libpq.so.5),
// with its symbols bound at once and kept out of the process's global
// scope. Null, with the loader's reason in *error, when it cannot.
void* OpenSystemLibrary(const char* file, std::string* error);
// A function of an open library; null when it has none of that name.
void* FindSystemFunction(void* library, const char* name);

// Fills `*slot` with the library's function `name`; false, naming it in
// *missing, when the library lacks it.
template <typename Function>
bool TakeFunction(void* library, const char* name, Function* slot, std::string* missing) {
  *slot = reinterpret_cast<Function>(FindSystemFunction(library, name));
  if (*slot == nullptr) *missing = name;
  return *slot != nullptr;
}

// Declares `struct Table`, one pointer for each function that LIST names
// (LIST(F) is F(name1) F(name2) ..., each name a function of the included
// header, whose type the pointer takes), and `BindTable`, which fills it
// from an open library for SystemLibrary.
#define BRIXA_FUNCTION_TABLE(Table, LIST)                                            \
  struct Table {                                                                     \
    LIST(BRIXA_FUNCTION_SLOT)                                                        \
  };                                                                                 \
  bool Bind##Table(void* library, Table* table, std::string* missing) {              \
    return LIST(BRIXA_TAKE_FUNCTION) true;                                           \
  }
#define BRIXA_FUNCTION_SLOT(name) decltype(&::name) name;
#define BRIXA_TAKE_FUNCTION(name) TakeFunction(library, #name, &table->name, missing) &&

// The functions a backend takes from one client library: `Table` is a
// struct of function pointers that `bind` fills from the open library. The
// library is loaded by the first Load and never unloaded, so the functions
// stay valid for the life of the process. Safe on any thread.
template <typename Table>
class SystemLibrary {
 public:
  using BindFn = bool (*)(void* library, Table* table, std::string* missing);

  // `file` is the loader's name of the library, `role` what it is, for the
  // messages ("the PostgreSQL client library").
  SystemLibrary(const char* file, const char* role, BindFn bind) : file_(file), role_(role), bind_(bind) {}

  // Loads the library on the first call, again after a call that failed.
  // False, with a failed connection's outcome naming the library and the
  // reason, when it cannot be loaded or lacks a function.
  bool Load(Outcome* failure) {
    if (loaded_.load(std::memory_order_acquire) != nullptr) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_.load(std::memory_order_relaxed) != nullptr) return true;
    std::string error;
    void* library = OpenSystemLibrary(file_, &error);
    if (library == nullptr) {
      *failure = Failure(kConnectFailed, std::string("cannot load ") + file_ + ", " + role_ + ": " + error);
      return false;
    }
    std::string missing;
    if (!bind_(library, &table_, &missing)) {
      *failure = Failure(kConnectFailed, std::string(file_) + ", " + role_ + ", lacks the function " + missing);
      return false;
    }
    loaded_.store(&table_, std::memory_order_release);
    return true;
  }

  // The functions; only after a Load that succeeded (a backend's functions
  // are called only on connections that it opened).
  const Table& functions() const { return *loaded_.load(std::memory_order_acquire); }

 private:
  const char* const file_;
  const char* const role_;
  const BindFn bind_;
  std::mutex mutex_;
  Table table_{};
  std::atomic<const Table*> loaded_{nullptr};
};

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_SYSTEM_LIBRARY_H_
