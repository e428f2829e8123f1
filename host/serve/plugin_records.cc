#include "host/serve/plugin_records.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brixa/failure_texts.h"
#include "host/cli/charset.h"

namespace brixa::host {
namespace {

// "重新连接数据库已成功" in GBK: the plug-in's record of a reconnect that
// worked. It is a debug record: serve sees it at loglevel 0 alone.
constexpr std::string_view kReconnected =
    "\xd6\xd8\xd0\xc2\xc1\xac\xbd\xd3\xca\xfd\xbe\xdd\xbf\xe2\xd2\xd1\xb3\xc9\xb9\xa6";
constexpr int32_t kErrorLevel = 3;

// Set by Observe on the thread whose plug-in call lost a template look-up's
// connection; cleared by the watch of the next call on it.
thread_local bool t_lookup_lost_connection = false;

bool IsLookupOverLostConnection(std::string_view text) {
  return text.substr(0, failure_texts::kTemplateLookupFailed.size()) == failure_texts::kTemplateLookupFailed &&
         text.substr(failure_texts::kTemplateLookupFailed.size(), failure_texts::kConnectionLost.size()) ==
             failure_texts::kConnectionLost;
}

struct StartupExit {
  Mutex lock;
  bool armed GUARDED_BY(lock) = false;
  std::string last_error GUARDED_BY(lock);  // UTF-8
};

// Never destroyed: the exit hook reads it while the process ends.
StartupExit& Startup() {
  static StartupExit* startup = new StartupExit;
  return *startup;
}

// The hook of std::atexit. The plug-in calls exit() on the thread that runs
// the bootstrap, after its record is written, so the lock is free then; a
// lock that is not is left alone rather than waited for.
void SayWhyStartupEnded() {
  StartupExit& startup = Startup();
  if (!startup.lock.TryLock()) return;
  if (startup.armed) {
    std::fprintf(stderr, "brixa-host: the plug-in ended the process while connecting to its database, before serve "
                         "listened: %s\n",
                 startup.last_error.empty() ? "it logged no error" : startup.last_error.c_str());
    std::fflush(stderr);
  }
  startup.lock.Unlock();
}

}  // namespace

void PluginRecords::Observe(const LogLine& line) {
  if (line.text.find(kReconnected) != std::string::npos) {
    metrics_.CountReconnect();
    MutexLock guard(lock_);
    reconnect_recorded_ = lost_;
  }
  if (line.level < kErrorLevel) return;
  if (IsLookupOverLostConnection(line.text)) t_lookup_lost_connection = true;
  StartupExit& startup = Startup();
  MutexLock guard(startup.lock);
  if (startup.armed) startup.last_error = FromPluginOrKeep(line.text, false);
}

Readiness::Change PluginRecords::ReadinessChanges() {
  return [this](const std::optional<std::string>& problem, Readiness::Clock::duration lasted) {
    DatabaseChanged(problem, lasted);
  };
}

void PluginRecords::DatabaseChanged(const std::optional<std::string>& problem, Readiness::Clock::duration lasted) {
  metrics_.SetReady(!problem);
  MutexLock guard(lock_);
  if (problem) {
    lost_ = true;
    reconnect_recorded_ = false;
    std::fprintf(stderr, "brixa-host: the database does not answer: %s\n", problem->c_str());
  } else {
    if (lost_ && !reconnect_recorded_) metrics_.CountReconnect();
    lost_ = false;
    std::fprintf(stderr, "brixa-host: the database answers again after %.1f s; the plug-in reconnected\n",
                 std::chrono::duration<double>(lasted).count());
  }
  std::fflush(stderr);
}

PluginRecords::LostConnectionWatch::LostConnectionWatch() { t_lookup_lost_connection = false; }

bool PluginRecords::LostConnectionWatch::Seen() const { return t_lookup_lost_connection; }

void PluginRecords::ArmStartupExit() {
  StartupExit& startup = Startup();
  MutexLock guard(startup.lock);
  startup.armed = true;
  std::atexit(SayWhyStartupEnded);
}

void PluginRecords::DisarmStartupExit() {
  StartupExit& startup = Startup();
  MutexLock guard(startup.lock);
  startup.armed = false;
}

}  // namespace brixa::host
