#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "brixa/host_interfaces.h"
#include "config/config_file.h"
#include "util/decimal_int.h"

namespace brixa {
namespace {

constexpr char kConfigReadFailure[] = "[CQZLog::GetPerfomConfig]出现严重异常！";

std::atomic<IKnown*> g_root{nullptr};
std::atomic<HostContext*> g_context{nullptr};
std::atomic<HostLogService*> g_service{nullptr};

std::atomic<CQZLog*> g_instance{nullptr};
Mutex g_instance_mutex;

// Every message is formatted here, under the logger's lock.
char g_message_area[CQZLog::kMessageAreaSize];

// Texts the logger leaves on standard output when it cannot go on; no line
// end, as the host's console shows them.
void ReportOnStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Looks up the host's log service until it is found, then keeps it.
HostLogService* LogService() {
  HostLogService* service = g_service.load(std::memory_order_acquire);
  if (service != nullptr) return service;
  IKnown* root = g_root.load(std::memory_order_acquire);
  if (root == nullptr) return nullptr;
  void* found = nullptr;
  root->Lookup("cloud.dlog", &found);
  service = static_cast<HostLogService*>(found);
  if (service != nullptr) g_service.store(service, std::memory_order_release);
  return service;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Where the last-resort line goes. Without drive letters it lies in the
// host's current folder.
std::string FallbackLogPath() {
#ifdef _WIN32
  return "C:\\TevoError.log";
#else
  return Env::Current()->CurrentDirectory() + kPathSeparator + "TevoError.log";
#endif
}

// The body of qzWriteDebug, qzWriteWarn and qzWriteError: a message that
// fails is reported at level 4 under the caller's name.
int32_t WriteOrReport(CQZLog* log, int32_t level, const char* report, const char* format, va_list args) {
  try {
    return log->Write(level, format, args);
  } catch (...) {
    qzWriteFatal(log, "%s", report);
    return -1;
  }
}

}  // namespace

void SetHostObjects(IKnown* root, HostContext* context) {
  g_root.store(root, std::memory_order_release);
  g_context.store(context, std::memory_order_release);
}

IKnown* HostRoot() { return g_root.load(std::memory_order_acquire); }

HostContext* HostContextObject() { return g_context.load(std::memory_order_acquire); }

CQZLog* CQZLog::GetInstance() {
  CQZLog* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  MutexLock guard(g_instance_mutex);
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new CQZLog;
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

void CQZLog::ResetForTesting() {
  MutexLock guard(g_instance_mutex);
  delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
  g_service.store(nullptr, std::memory_order_release);
}

CQZLog::CQZLog()
    : configDir_(Env::Current()->CurrentDirectory()) {
  LoadLogLevel();
  GetPerfomConfig();
  GetTestPath();
  lastLoadTick_ = Env::Current()->TickCount();
}

CQZLog::~CQZLog() = default;

int32_t CQZLog::LoadLogLevel() {
  ConfigDocument document;
  if (!document.Load(ConfigFilePath(configDir_))) {
    logLevel_ = 3;
    return -1;
  }
  XmlNode* root = document.Child(document.Root(), "if-config");
  if (root == nullptr) return -1;
  XmlNode* level = document.Child(document.Child(root, "log"), "loglevel");
  if (level == nullptr) {
    logLevel_ = 3;
    return -1;
  }
  logLevel_ = ReadDecimalInt(ElementText(level));
  return 0;
}

namespace {

// The creation-time reads take the document's first element whatever its
// name. Null `log` with true: there is no such element or no log section;
// false: nothing to read, the file could not be loaded (reported).
bool LoadCreationConfig(const std::string& path, ConfigDocument& document, XmlNode** log) {
  *log = nullptr;
  if (!document.Load(path)) {
    ReportOnStandardOutput(kConfigReadFailure);
    return false;
  }
  XmlNode* root = document.FirstElement();
  if (root == nullptr) return false;
  *log = document.Child(root, "log");
  return true;
}

}  // namespace

void CQZLog::GetPerfomConfig() {
  ConfigDocument document;
  XmlNode* log = nullptr;
  if (!LoadCreationConfig(ConfigFilePath(configDir_), document, &log)) return;
  XmlNode* open = document.Child(log, "peropen");
  if (open == nullptr) {
    ReportOnStandardOutput(kConfigReadFailure);
    return;
  }
  if (ElementText(open) != "1") return;
  XmlNode* file = document.Child(log, "perfile");
  if (file == nullptr) {
    ReportOnStandardOutput(kConfigReadFailure);
    return;
  }
  perfFile_ = ElementText(file);
  perfEnabled_ = !perfFile_.empty();
}

void CQZLog::GetTestPath() {
  ConfigDocument document;
  XmlNode* log = nullptr;
  if (!LoadCreationConfig(ConfigFilePath(configDir_), document, &log)) return;
  XmlNode* path = document.Child(log, "testpath");
  if (path == nullptr) {
    ReportOnStandardOutput(kConfigReadFailure);
    return;
  }
  testPath_ = ElementText(path);
}

void CQZLog::ReloadLevelWhenDue() {
  if (static_cast<uint32_t>(Env::Current()->TickCount() - lastLoadTick_) < kReloadIntervalMs) return;
  LoadLogLevel();
  lastLoadTick_ = Env::Current()->TickCount();
}

// A message below the threshold, with the level fresh and the log service
// found, ends here without taking the lock, with the result the locked path
// would give: the debug lines of every request are dropped this way, and the
// host's threads need not queue for them.
bool CQZLog::DroppedWithoutLock(int32_t level) const {
  if (g_service.load(std::memory_order_acquire) == nullptr) return false;
  const uint32_t since_load = Env::Current()->TickCount() - lastLoadTick_.load(std::memory_order_acquire);
  return since_load < kReloadIntervalMs && level < logLevel_.load(std::memory_order_relaxed);
}

int32_t CQZLog::Write(int32_t level, const char* format, va_list args) {
  if (DroppedWithoutLock(level)) return 0;
  LockGuard guard(lock_);
  ReloadLevelWhenDue();
  HostLogService* service = LogService();
  if (service == nullptr) return -1;
  if (level < logLevel_) return 0;
  HostLogRecord* record = service->NewRecord();
  if (record == nullptr) return -1;
  int32_t result = -1;
  try {
    result = FillAndSubmit(service, record, level, format, args);
  } catch (...) {
    // The record is the host's: give it back before the failure is reported.
    record->Release();
    throw;
  }
  record->Release();
  return result;
}

int32_t CQZLog::FillAndSubmit(HostLogService* service, HostLogRecord* record, int32_t level, const char* format,
                              va_list args) {
  std::vsnprintf(g_message_area, sizeof g_message_area, format, args);
  record->SetText(g_message_area);
  HostContext* context = HostContextObject();
  if (context == nullptr) return -1;
  record->SetContextValue(context->ContextValue());
  service->Submit(0, level, record);
  return 0;
}

void CQZLog::WriteFile(const char* first, const char* second, const char* third, const char* path) {
  std::ofstream out(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!out.is_open()) return;
  try {
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out << first << second << "  " << third << "\r\n";
    out.flush();
    out.close();
  } catch (...) {
    ReportOnStandardOutput("[CQZLog::WriteFile]出现严重异常！");
  }
}

// The three calls below level 4 differ only in their level and the name in
// their report.
#define BRIXA_DEFINE_LOG_CALL(name, level)                                        \
  int32_t name(CQZLog* log, const char* format, ...) {                            \
    va_list args;                                                                 \
    va_start(args, format);                                                       \
    int32_t result = WriteOrReport(log, level, "[" #name "]发生错误！", format, args); \
    va_end(args);                                                                 \
    return result;                                                                \
  }

BRIXA_DEFINE_LOG_CALL(qzWriteDebug, 0)
BRIXA_DEFINE_LOG_CALL(qzWriteWarn, 2)
BRIXA_DEFINE_LOG_CALL(qzWriteError, 3)

#undef BRIXA_DEFINE_LOG_CALL

int32_t qzWriteFatal(CQZLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = -1;
  try {
    result = log->Write(4, format, args);
  } catch (...) {
    CQZLog::WriteFile("0", TimeStamp().c_str(), "写日志异常！", FallbackLogPath().c_str());
  }
  va_end(args);
  return result;
}

}  // namespace brixa
