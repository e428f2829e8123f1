#include "db/imp_procs.h"

#include "db/oracle_client.h"
#include "log/log.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace brixa {
namespace {

constexpr const char* kEntryNames[kQueryEntryCount] = {
    "connectDb",    "fetchSql", "executeSql", "disConnectDb", "deleteP",     "fetchSqlEx",    "batchExecuteSql",
    "executeSqlEx", "commit",   "rollback",   "reLinkDb",     "fetchSqlIF2", "fetchSqlExIF2",
};

constexpr char kSetLimitsName[] = "setLimits";

// The query library looks for the client's SQL library under the name of
// client version 10; other client versions ship it under their own number.
constexpr int32_t kExpectedSqlLibrary = 10;
constexpr int32_t kFirstSqlLibrary = 9;
constexpr int32_t kLastSqlLibrary = 13;

ImpProcs g_table;
std::string g_library_name = kQueryLibraryName;

std::string SqlLibraryPath(const std::string& home, int32_t version) {
  return home + kPathSeparator + "BIN" + kPathSeparator + "orasql" + IntToStr(version) + ".dll";
}

// Copies the first numbered SQL library that exists to the expected name
// when that is missing. A failed copy is not looked at: loading the query
// library goes on, and it reports itself what it cannot find.
void ProvideSqlLibrary(const std::string& home) {
  Env* env = Env::Current();
  const std::string target = SqlLibraryPath(home, kExpectedSqlLibrary);
  if (env->FileExists(target)) return;
  for (int32_t version = kFirstSqlLibrary; version <= kLastSqlLibrary; ++version) {
    const std::string candidate = SqlLibraryPath(home, version);
    if (env->FileExists(candidate)) {
      env->CopyFileTo(candidate, target);
      return;
    }
  }
}

}  // namespace

const char* QueryEntryName(QueryEntry entry) { return kEntryNames[static_cast<int>(entry)]; }

bool ImpProcs::complete() const {
  for (void* address : addresses_) {
    if (address == nullptr) return false;
  }
  return true;
}

const ImpProcs& BoundImpProcs() { return g_table; }

int32_t InitImpProcs() {
  if (g_table.loaded()) return 0;
  ProvideSqlLibrary(GetOracleHome());
  Env* env = Env::Current();
  g_table.library_ = env->LoadSharedLibrary(g_library_name, nullptr);
  if (!g_table.loaded()) {
    qzWriteError(CQZLog::GetInstance(), "Load qrydll.dll ERROR!");
    return -1;
  }
  for (int i = 0; i < kQueryEntryCount; ++i) {
    g_table.addresses_[i] = env->FindSymbol(g_table.library_, kEntryNames[i]);
    if (g_table.addresses_[i] == nullptr) {
      qzWriteError(CQZLog::GetInstance(), "Get %s ERROR!", kEntryNames[i]);
      return -1;
    }
  }
  g_table.setLimits_ = env->FindSymbol(g_table.library_, kSetLimitsName);
  return 0;
}

void ResetImpProcsForTesting() { g_table = ImpProcs(); }

void SetQueryLibraryNameForTesting(const std::string& name) { g_library_name = name; }

}  // namespace brixa
