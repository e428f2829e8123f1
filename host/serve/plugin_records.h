// What brixa-host serve reads in its plug-in's log records: the reconnects
// after a lost connection, counted for /metrics, and while serve starts the
// plug-in, the last error it logged. The connection bootstrap ends the
// whole process (the plug-in's exit(-1)) when the database refuses the
// connection; an exit hook armed for the start-up then says so on standard
// error with that record, before the process is gone.
//
// The plug-in records a reconnect only at loglevel 0, so serve also counts
// and logs, whatever loglevel says, what readiness sees: the database that
// stops answering, and answers again (a reconnect, counted once however
// many records the plug-in wrote for it).
//
// A template look-up that failed because its connection was lost shows in
// the plug-in's error record alone (the reply then names no template): the
// plug-in writes it on the thread that called it, so a LostConnectionWatch
// on that thread tells it of that call and of no other.
//
// Threading: Observe from any thread that logs; the readiness changes from
// any thread; ArmStartupExit and DisarmStartupExit from serve's main thread.
#ifndef BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_
#define BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_

#include <optional>
#include <string>

#include "brixa/thread_annotations.h"
#include "host/harness/host_objects.h"
#include "host/serve/metrics.h"
#include "host/serve/readiness.h"

namespace brixa::host {

class PluginRecords {
 public:
  explicit PluginRecords(ServeMetrics& metrics) : metrics_(metrics) {}

  void Observe(const LogLine& line);
  // Logs (on standard error) and counts the changes readiness sees; the
  // records outlive the readiness that calls it.
  Readiness::Change ReadinessChanges();
  // From now until DisarmStartupExit, an exit of the process first prints
  // why the start-up ended. Once per process.
  static void ArmStartupExit();
  static void DisarmStartupExit();

  // From its making, on the thread that makes it: whether the plug-in
  // recorded a template look-up that lost its connection.
  class LostConnectionWatch {
   public:
    LostConnectionWatch();
    bool Seen() const;
  };

 private:
  void DatabaseChanged(const std::optional<std::string>& problem, Readiness::Clock::duration lasted);

  ServeMetrics& metrics_;
  Mutex lock_;
  bool lost_ GUARDED_BY(lock_) = false;  // the database does not answer now
  // Since it was lost, the plug-in recorded a reconnect.
  bool reconnect_recorded_ GUARDED_BY(lock_) = false;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_
