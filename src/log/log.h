// The process-wide logger: four printf-style calls, one per level, that hand
// each message to the host's log service ("cloud.dlog"). A message passes
// when its level is at least the threshold `loglevel` of if-config.xml
// (default 3), re-read at most every 10 seconds.
//
// Formats are always the program's own literals: outside text goes in as a
// "%s" argument, never as the format.
//
// Threading: any thread may log. Writing a message runs under the logger's
// re-entrant lock, since all messages are formatted into one shared area that
// must stay in place until the host's Submit returns.
#ifndef BRIXA_LOG_LOG_H_
#define BRIXA_LOG_LOG_H_

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace brixa {

class IKnown;
class HostContext;
class HostLogRecord;
class HostLogService;

// The host objects that SetIKnown stores: the root and the "context" object.
// Either may be null. Written by the plug-in's entry points, read by the
// logger; never released.
void SetHostObjects(IKnown* root, HostContext* context);
IKnown* HostRoot();
HostContext* HostContextObject();

class CQZLog {
 public:
  // The one message area: a message holds at most kMessageAreaSize - 1 bytes.
  static constexpr std::size_t kMessageAreaSize = 0x180000;
  static constexpr uint32_t kReloadIntervalMs = 10000;

  // The instance, made on the first call from the current folder's
  // configuration and never destroyed.
  static CQZLog* GetInstance();

  virtual ~CQZLog();

  // Appends first + second + two blanks + third and CR LF to the file at
  // path; writes nothing if it cannot be opened.
  static void WriteFile(const char* first, const char* second, const char* third, const char* path);

  // Writes one message at `level`: the body of the four qzWrite calls.
  // Throws what the host's operations or the formatting throw.
  int32_t Write(int32_t level, const char* format, va_list args) EXCLUDES(lock_);

  int32_t logLevel() const { return logLevel_.load(std::memory_order_relaxed); }

  // For tests: destroys the instance and forgets the cached log service, so
  // that the next GetInstance starts afresh from the current Env. Only while
  // no other thread logs.
  static void ResetForTesting();

 private:
  CQZLog();
  CQZLog(const CQZLog&) = delete;
  CQZLog& operator=(const CQZLog&) = delete;

  int32_t LoadLogLevel();
  void GetPerfomConfig();
  void GetTestPath();
  void ReloadLevelWhenDue() REQUIRES(lock_);
  bool DroppedWithoutLock(int32_t level) const;
  // Formats into the one message area, which the lock guards.
  int32_t FillAndSubmit(HostLogService* service, HostLogRecord* record, int32_t level, const char* format,
                        va_list args) REQUIRES(lock_);

  // Written under the lock, read without it by DroppedWithoutLock.
  std::atomic<int32_t> logLevel_{3};
  std::string configDir_;
  std::atomic<uint32_t> lastLoadTick_{0};
  bool perfEnabled_ = false;
  std::string perfFile_;
  std::string testPath_;
  RecursiveLock lock_;
};

// Each answers 0 when the message was handed to the host or dropped by the
// threshold, -1 when the host offers no log service, record or context.
int32_t qzWriteDebug(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteWarn(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteError(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteFatal(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace brixa

#endif  // BRIXA_LOG_LOG_H_
