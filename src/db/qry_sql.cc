#include "db/qry_sql.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/imp_procs.h"
#include "db/context_pool.h"
#include "db/db_settings.h"
#include "log/log.h"
#include "platform/platform.h"

namespace brixa {

const char kQueryLibraryNotLoaded[] = "查询库qrydll.dll未能加载";

namespace {

constexpr int32_t kConnectErrorSize = 1024;
constexpr int32_t kReconnectErrorSize = 256;
// The Oracle errors 28500, 3114, 3113, 1012 and 28, negated: the connection
// is gone, and reconnecting may help.
constexpr int32_t kLostConnectionCodes[] = {-28500, -3114, -3113, -1012, -28};

// The instance is published only after the pool and the binding exist, so a
// thread that finds it without taking g_creation sees them too.
std::mutex g_creation;
std::atomic<CQrySQL*> g_instance{nullptr};
ContextPool* g_pool = nullptr;
// This thread's HeldContext, or null.
ThreadSlot g_held;
// Set once the missing setLimits has been reported.
std::atomic<bool> g_no_limits_reported{false};

CQZLog* Log() { return CQZLog::GetInstance(); }

const ImpProcs& Library() { return BoundImpProcs(); }

bool IsLostConnection(int32_t code) {
  return std::find(std::begin(kLostConnectionCodes), std::end(kLostConnectionCodes), code) !=
         std::end(kLostConnectionCodes);
}

// The text in an error area that the library filled, which it may have left
// without a terminating NUL.
std::string AreaText(const char* area, std::size_t size) {
  return std::string(area, std::find(area, area + size, '\0'));
}

// What one fetchSql gave: its code, and its text (none for a null one),
// copied and released to the library at once, before anything else is
// called on the context.
struct FetchedText {
  int32_t code;
  std::optional<std::string> text;
};

FetchedText FetchOnce(int32_t context, const std::string& sql) {
  char* text = nullptr;
  FetchedText fetched{Library().fetchSql()(context, sql.c_str(), &text), std::nullopt};
  if (text != nullptr) {
    fetched.text.emplace(text);
    Library().deleteP()(text);
  }
  return fetched;
}

// Hands a context the limits of the db settings, when any is set. A library
// without setLimits runs without them, which is reported once per process.
void ApplyLimits(int32_t context) {
  const DbBudgets& budgets = DbSettings::GetInstance().budgets;
  if (!budgets.limited()) return;
  SetLimitsFn setLimits = Library().setLimits();
  if (setLimits == nullptr) {
    if (!g_no_limits_reported.exchange(true)) {
      qzWriteError(Log(), "[CQrySQL::SetLimits]查询库qrydll.dll没有setLimits，配置的timeout、maxrows和maxbytes不起作用");
    }
    return;
  }
  if (setLimits(context, budgets.timeout, budgets.maxrows, budgets.maxbytes) != 0) {
    qzWriteError(Log(), "[CQrySQL::SetLimits]查询库拒绝了上下文%d的限制：timeout=%d，maxrows=%s，maxbytes=%s", context,
                 budgets.timeout, std::to_string(budgets.maxrows).c_str(), std::to_string(budgets.maxbytes).c_str());
  }
}

[[noreturn]] void EndProcess(const std::string& reason, std::string* error) {
  *error = reason;
  qzWriteError(Log(), "terrible Error %s 数据库连接失败进程退出!!!", reason.c_str());
  std::exit(-1);
}

}  // namespace

// Only the first calls take the creation lock; once the instance exists the
// call is a single atomic load.
CQrySQL* CQrySQL::GetInstance() {
  CQrySQL* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> guard(g_creation);
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance != nullptr) return instance;
  g_pool = new ContextPool;
  instance = new CQrySQL;
  if (InitImpProcs() != 0) qzWriteError(Log(), "InitImpProcs ERROR!");
  instance->contextIndex = -1;
  g_instance.store(instance, std::memory_order_release);
  return instance;
}

int32_t CQrySQL::ConnectOne(const std::string& dbname, const std::string& user, const std::string& password,
                            std::string* error) {
  char area[kConnectErrorSize] = {};
  qzWriteDebug(Log(), "开始连接数据库!");
  if (!Library().complete()) EndProcess(kQueryLibraryNotLoaded, error);
  const int32_t context =
      Library().connectDb()(dbname.c_str(), user.c_str(), password.c_str(), area, kConnectErrorSize);
  if (context == -1) EndProcess(AreaText(area, sizeof area), error);
  qzWriteDebug(Log(), "连接数据库成功，上下文索引%d", context);
  ApplyLimits(context);
  return context;
}

int32_t CQrySQL::OpenContext(const std::string& dbname, const std::string& user, const std::string& password,
                             std::string* error) {
  contextIndex = ConnectOne(dbname, user, password, error);
  return 0;
}

int32_t CQrySQL::OpenFurtherContexts(const std::string& dbname, const std::string& user,
                                     const std::string& password, int32_t poolsize) {
  std::string error;
  while (static_cast<int32_t>(further_.size()) + 1 < poolsize) {
    further_.push_back(ConnectOne(dbname, user, password, &error));
  }
  g_pool->Grow(poolsize);
  return 0;
}

std::vector<int32_t> CQrySQL::Contexts() const {
  std::vector<int32_t> contexts{contextIndex};
  contexts.insert(contexts.end(), further_.begin(), further_.end());
  return contexts;
}

int32_t CQrySQL::ContextAt(int slot) const { return slot == 0 ? contextIndex : further_[slot - 1]; }

int32_t CQrySQL::CloseContext() {
  if (contextIndex < 0 || !Library().complete()) return -1;
  int32_t result = Library().disConnectDb()(contextIndex);
  if (result == 0) {
    qzWriteDebug(Log(), "释放数据库连接上下文 %d成功！", contextIndex);
  } else {
    qzWriteDebug(Log(), "释放数据库连接上下文 %d失败！", contextIndex);
  }
  return result;
}

int32_t CQrySQL::Fetch(int slot, const std::string& sql, std::string* answer) {
  const int32_t context = ContextAt(slot);
  FetchedText fetched = FetchOnce(context, sql);
  if (fetched.code != 0 && Reconnect(fetched.code, context) == 0) fetched = FetchOnce(context, sql);
  if (fetched.code == 0) {
    *answer = std::move(fetched.text).value_or(std::string());
  } else if (fetched.text) {
    *answer = std::move(*fetched.text);
  }
  return fetched.code;
}

int32_t CQrySQL::Execute(const std::string& sql, std::string* answer) {
  if (!Library().complete()) {
    *answer = kQueryLibraryNotLoaded;
    return -1;
  }
  const auto* held = static_cast<const HeldContext*>(g_held.Get());
  if (held != nullptr) return Fetch(held->lease_->slot(), sql, answer) == 0 ? 0 : -1;
  ContextLease lease(*g_pool);
  return Fetch(lease.slot(), sql, answer) == 0 ? 0 : -1;
}

HeldContext::HeldContext() {
  CQrySQL::GetInstance();
  lease_ = std::make_unique<ContextLease>(*g_pool);
  g_held.Set(this);
}

HeldContext::~HeldContext() {
  g_held.Set(nullptr);
  lease_.reset();
}

int32_t CQrySQL::Reconnect(int32_t code, int32_t context) {
  if (!IsLostConnection(code) || !Library().complete()) return -1;
  qzWriteDebug(Log(), "通讯错误，错误代码, 重新连接DB\n");
  char area[kReconnectErrorSize] = {};
  if (Library().reLinkDb()(context, area, kReconnectErrorSize) == 0) {
    qzWriteDebug(Log(), "重新连接数据库已成功!");
    ApplyLimits(context);
    return 0;
  }
  qzWriteDebug(Log(), " 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态",
               AreaText(area, sizeof area).c_str());
  return -1;
}

void CQrySQL::ResetForTesting() {
  std::lock_guard<std::mutex> guard(g_creation);
  delete g_instance.exchange(nullptr);
  delete g_pool;
  g_pool = nullptr;
  g_no_limits_reported = false;
  ResetImpProcsForTesting();
  ForgetSettingsForTesting();
}

}  // namespace brixa
