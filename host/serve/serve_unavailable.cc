// brixa-host serve in the Windows build, which has no server: the
// command exists and says so.
#include <cstdio>

#include "host/cli/command.h"
#include "process/cli_status.h"

namespace brixa::host {

Command AddServeCommand(CLI::App& app) {
  CLI::App* serve = app.add_subcommand("serve", "serve the plug-in over HTTP (not in this build)");
  serve->allow_extras();
  return {serve, [] {
            std::fprintf(stderr, "brixa-host: serve is not part of this build (the server is built for Linux only)\n");
            return kExitUsage;
          }};
}

}  // namespace brixa::host
