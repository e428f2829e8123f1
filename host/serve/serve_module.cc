// libbrixa_serve.so's entry point (see serve.h); its version script exports
// this name alone.
#include <cstdio>
#include <exception>

#include "host/serve/serve.h"
#include "process/cli_status.h"

extern "C" int brixa_serve_run(const brixa::host::ServeOptions* options) {
  try {
    return brixa::host::RunServe(*options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brixa-host: serve stopped: %s\n", error.what());
    return brixa::host::kExitFailure;
  }
}
