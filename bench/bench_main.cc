// The micro benchmarks' main: the host objects that the logger needs (as
// the host hands them to SetIKnown, keeping no history of calls or lines),
// then every registered benchmark. Run it in a folder whose if-config.xml
// sets the log threshold; without one the threshold is 3.
#include <benchmark/benchmark.h>

#include "brixa/host_interfaces.h"
#include "host/harness/host_objects.h"
#include "log/log.h"

int main(int argc, char** argv) {
  brixa::host::HostObjects::Settings settings;
  settings.keep_history = false;
  static brixa::host::HostObjects host(settings);
  brixa::SetHostObjects(static_cast<brixa::IKnown*>(host.root()), static_cast<brixa::HostContext*>(host.context()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
