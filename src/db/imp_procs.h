// Named after its class ImpProcs, a name the system uses; what the file is
// for: binding the query library.
//
// The binding of the query library (qrydll.dll / libqrydll.so): the library
// handle and the addresses of its 13 entry points, one table per process,
// and the optional setLimits, which a closed vendor library lacks.
//
// InitImpProcs fills the table while CQrySQL::GetInstance creates the
// instance, before any other thread can reach the instance; from then on the
// table is only read, so reading it needs no lock. The library is never
// unloaded, also not after a failed binding.
#ifndef BRIXA_DB_IMP_PROCS_H_
#define BRIXA_DB_IMP_PROCS_H_

#include <cstdint>
#include <string>

#include "brixa/query_library.h"

namespace brixa {

// The entry points in the order in which they are bound.
enum class QueryEntry {
  kConnectDb,
  kFetchSql,
  kExecuteSql,
  kDisConnectDb,
  kDeleteP,
  kFetchSqlEx,
  kBatchExecuteSql,
  kExecuteSqlEx,
  kCommit,
  kRollback,
  kReLinkDb,
  kFetchSqlIF2,
  kFetchSqlExIF2,
};
constexpr int kQueryEntryCount = 13;

// The exported name of an entry point.
const char* QueryEntryName(QueryEntry entry);

class ImpProcs {
 public:
  // A handle is set once loading succeeded, whatever the binding did after.
  bool loaded() const { return library_ != nullptr; }
  // All 13 entry points are bound: only then may the library be called.
  bool complete() const;
  bool bound(QueryEntry entry) const { return address(entry) != nullptr; }

  ConnectDbFn connectDb() const { return As<ConnectDbFn>(QueryEntry::kConnectDb); }
  FetchSqlFn fetchSql() const { return As<FetchSqlFn>(QueryEntry::kFetchSql); }
  DeletePFn deleteP() const { return As<DeletePFn>(QueryEntry::kDeleteP); }
  DisConnectDbFn disConnectDb() const { return As<DisConnectDbFn>(QueryEntry::kDisConnectDb); }
  ReLinkDbFn reLinkDb() const { return As<ReLinkDbFn>(QueryEntry::kReLinkDb); }
  // Null when the library does not offer it.
  SetLimitsFn setLimits() const { return reinterpret_cast<SetLimitsFn>(setLimits_); }

 private:
  friend int32_t InitImpProcs();
  friend void ResetImpProcsForTesting();

  void* address(QueryEntry entry) const { return addresses_[static_cast<int>(entry)]; }
  template <typename Fn>
  Fn As(QueryEntry entry) const {
    return reinterpret_cast<Fn>(address(entry));
  }

  void* library_ = nullptr;
  void* addresses_[kQueryEntryCount] = {};
  void* setLimits_ = nullptr;
};

// The process-wide binding table; empty until InitImpProcs has run.
const ImpProcs& BoundImpProcs();

// Makes sure the Oracle client's BIN folder holds orasql10.dll (copying the
// first of orasql9.dll .. orasql13.dll that exists under that name), loads
// the query library by its bare name and binds its entry points in order,
// stopping at the first one that is missing, and then looks for the optional
// setLimits. 0 when the 13 are bound or the library was already loaded; -1
// after a logged failure.
int32_t InitImpProcs();

// For tests only: empties the binding table; the library stays loaded.
void ResetImpProcsForTesting();
// For tests only: the name or path that InitImpProcs loads from now on,
// instead of kQueryLibraryName.
void SetQueryLibraryNameForTesting(const std::string& name);

}  // namespace brixa

#endif  // BRIXA_DB_IMP_PROCS_H_
