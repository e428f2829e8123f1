#include "db/qry_sql.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "db/imp_procs.h"
#include "db/query_lock.h"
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

// The instance is published only after the query lock and the binding exist,
// so a thread that finds it without taking g_creation sees them too.
std::mutex g_creation;
std::atomic<CQrySQL*> g_instance{nullptr};
QueryLock* g_query_lock = nullptr;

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

// Hands a text of fetchSql back to the library and forgets it.
void ReleaseText(char** text) {
  if (*text == nullptr) return;
  Library().deleteP()(*text);
  *text = nullptr;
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
  g_query_lock = new QueryLock;
  instance = new CQrySQL;
  if (InitImpProcs() != 0) qzWriteError(Log(), "InitImpProcs ERROR!");
  instance->contextIndex = -1;
  g_instance.store(instance, std::memory_order_release);
  return instance;
}

int32_t CQrySQL::OpenContext(const std::string& dbname, const std::string& user, const std::string& password,
                             std::string* error) {
  char area[kConnectErrorSize] = {};
  qzWriteDebug(Log(), "开始连接数据库!");
  if (!Library().complete()) EndProcess(kQueryLibraryNotLoaded, error);
  contextIndex = Library().connectDb()(dbname.c_str(), user.c_str(), password.c_str(), area, kConnectErrorSize);
  if (contextIndex == -1) EndProcess(AreaText(area, sizeof area), error);
  qzWriteDebug(Log(), "连接数据库成功，上下文索引%d", contextIndex);
  return 0;
}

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

void QueryAnswer::Set(std::string_view text) {
  Release();
  copy_.assign(text);
  given_ = true;
}

void QueryAnswer::Take(char** text) {
  if (*text == nullptr) return;
  if (std::memchr(*text, '\0', kCopyLimit + 1) != nullptr) {
    Set(*text);
    ReleaseText(text);
    return;
  }
  Release();
  kept_ = *text;
  given_ = true;
  *text = nullptr;
}

void QueryAnswer::MeasureKept() {
  if (kept_ != nullptr) keptSize_ = std::strlen(kept_);
}

void QueryAnswer::Release() {
  if (kept_ == nullptr) return;
  std::lock_guard<QueryLock> guard(*g_query_lock);
  ReleaseText(&kept_);
  keptSize_ = 0;
}

int32_t CQrySQL::Execute(const std::string& sql, QueryAnswer* answer) {
  if (!Library().complete()) {
    answer->Set(kQueryLibraryNotLoaded);
    return -1;
  }
  int32_t code = 0;
  {
    std::lock_guard<QueryLock> guard(*g_query_lock);
    FetchSqlFn fetchSql = Library().fetchSql();
    char* text = nullptr;
    code = fetchSql(contextIndex, sql.c_str(), &text);
    if (code != 0 && Reconnect(code) == 0) {
      ReleaseText(&text);
      code = fetchSql(contextIndex, sql.c_str(), &text);
    }
    if (code == 0) answer->Set(std::string_view());
    answer->Take(&text);
  }
  answer->MeasureKept();
  return code == 0 ? 0 : -1;
}

int32_t CQrySQL::Execute(const std::string& sql, std::string* answer) {
  QueryAnswer text;
  const int32_t result = Execute(sql, &text);
  if (text.given()) answer->assign(text.text());
  return result;
}

int32_t CQrySQL::Reconnect(int32_t code) {
  if (!IsLostConnection(code) || !Library().complete()) return -1;
  qzWriteDebug(Log(), "通讯错误，错误代码, 重新连接DB\n");
  char area[kReconnectErrorSize] = {};
  if (Library().reLinkDb()(contextIndex, area, kReconnectErrorSize) == 0) {
    qzWriteDebug(Log(), "重新连接数据库已成功!");
    return 0;
  }
  qzWriteDebug(Log(), " 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态",
               AreaText(area, sizeof area).c_str());
  return -1;
}

void CQrySQL::ResetForTesting() {
  std::lock_guard<std::mutex> guard(g_creation);
  delete g_instance.exchange(nullptr);
  delete g_query_lock;
  g_query_lock = nullptr;
  ResetImpProcsForTesting();
  ForgetSettingsForTesting();
}

}  // namespace brixa
