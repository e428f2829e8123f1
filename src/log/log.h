// The process-wide logger: four printf-style calls, one per level, that hand
// each message to the host's log service ("cloud.dlog"). A message passes
// when its level is at least the threshold `loglevel` of if-config.xml
// (default 3), re-read at most every 10 seconds.
//
// Formats are always the program's own literals: outside text goes in as a
// "%s" argument, never as the format.
#ifndef BRIXA_LOG_LOG_H_
#define BRIXA_LOG_LOG_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace brixa {

class IKnown;
class HostContext;

// The host objects that SetIKnown stores: the root and the "context" object.
// Either may be null. Set by the plug-in's entry points; read by the logger.
void SetHostObjects(IKnown* root, HostContext* context);
IKnown* HostRoot();
HostContext* HostContextObject();

class CQZLog {
 public:
  static constexpr std::size_t kMessageAreaSize = 0x180000;

  // The instance, made on the first call and never destroyed.
  static CQZLog* GetInstance();

  virtual ~CQZLog();

  // Appends first + second + two blanks + third and CR LF to the file at
  // path; writes nothing if it cannot be opened.
  static void WriteFile(const char* first, const char* second, const char* third, const char* path);

  // Writes one message at `level`; the body of the four qzWrite calls.
  int32_t Write(int32_t level, const char* format, va_list args);

  int32_t logLevel() const { return logLevel_; }

  // For tests: forgets the instance and the cached log service, so that the
  // next GetInstance starts afresh from the current folder and Env.
  static void ResetForTesting();

 private:
  CQZLog();
  int32_t LoadLogLevel();
  void GetPerfomConfig();
  void GetTestPath();
  int32_t WriteLocked(int32_t level, const char* format, va_list args);

  int32_t logLevel_ = 3;
  std::string configPath_;
  uint32_t lastLoadTick_ = 0;
  bool perfEnabled_ = false;
  std::string perfFile_;
  std::string testPath_;
  RecursiveLock lock_;
};

int32_t qzWriteDebug(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteWarn(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteError(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t qzWriteFatal(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace brixa

#endif  // BRIXA_LOG_LOG_H_
