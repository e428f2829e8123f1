// What brixa-host serve reads in its plug-in's log records: the reconnects
// after a lost connection, counted for /metrics, and while serve starts the
// plug-in, the last error it logged. The connection bootstrap ends the
// whole process (the plug-in's exit(-1)) when the database refuses the
// connection; an exit hook armed for the start-up then says so on standard
// error with that record, before the process is gone.
//
// Threading: Observe from any thread that logs; ArmStartupExit and
// DisarmStartupExit from serve's main thread.
#ifndef BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_
#define BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_

#include "host/harness/host_objects.h"
#include "host/serve/metrics.h"

namespace brixa::host {

class PluginRecords {
 public:
  explicit PluginRecords(ServeMetrics& metrics) : metrics_(metrics) {}

  void Observe(const LogLine& line);
  // From now until DisarmStartupExit, an exit of the process first prints
  // why the start-up ended. Once per process.
  static void ArmStartupExit();
  static void DisarmStartupExit();

 private:
  ServeMetrics& metrics_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_PLUGIN_RECORDS_H_
