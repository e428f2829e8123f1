// brixa-host: hosts the plug-in as the host server does, for people and
// scripts. Standard output carries replies alone; everything else, the
// plug-in's own output included, goes to standard error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

#include "host/cli/command.h"
#include "host/cli/version.h"
#include "process/cli_status.h"
#include "process/process.h"

int main(int argc, char** argv) {
  std::FILE* replies = brixa::DetachStandardOutput();
  if (replies == nullptr) replies = stdout;

  CLI::App app("brixa-host: hosts the brixa_query plug-in as the host server does");
  app.require_subcommand(1);
  brixa::host::AddVersionFlag(app, replies);
  const std::vector<brixa::host::Command> commands = {
      brixa::host::AddInfoCommand(app, replies), brixa::host::AddCheckCommand(app, replies),
      brixa::host::AddCallCommand(app, replies),
      brixa::host::AddBenchCommand(app, replies), brixa::host::AddTemplatesCommand(app, replies),
      brixa::host::AddServeCommand(app)};
  if (int status = brixa::ParseCommandLine(app, argc, argv, replies); status >= 0) return status;

  for (const auto& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  return brixa::kExitUsage;
}
