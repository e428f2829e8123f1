// libbrixa_serve.so's entry point (see serve.h); its version script exports
// this name alone.
#include <cstdio>
#include <exception>

#include "host/serve/serve.h"
#include "process/cli_status.h"

// The size is compared before any other field is read, because a record of another layout would
// hold them elsewhere. A std::exception ends here as kExitFailure instead of crossing the C
// interface.
extern "C" int brixa_serve_run(const BrixaServeOptions* options) {
  if (options == nullptr || options->record_size != sizeof(BrixaServeOptions)) {
    std::fprintf(stderr, "brixa-host: libbrixa_serve.so is not of this brixa-host's build\n");
    return brixa::kExitFailure;
  }
  try {
    return brixa::host::RunServe(brixa::host::ServeOptionsOf(*options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brixa-host: serve stopped: %s\n", error.what());
    return brixa::kExitFailure;
  }
}
