// A subcommand of brixa-host: its part of the command line and what runs it
// once the command line is parsed. `run` answers the exit status.
#ifndef BRIXA_HOST_CLI_COMMAND_H_
#define BRIXA_HOST_CLI_COMMAND_H_

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>

namespace brixa::host {

struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// Each command adds itself to `app`; `replies` is the kept standard output
// that carries replies and reports alone.
Command AddInfoCommand(CLI::App& app, std::FILE* replies);
Command AddCheckCommand(CLI::App& app, std::FILE* replies);
Command AddCallCommand(CLI::App& app, std::FILE* replies);
Command AddBenchCommand(CLI::App& app, std::FILE* replies);
Command AddTemplatesCommand(CLI::App& app, std::FILE* replies);
Command AddServeCommand(CLI::App& app);

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_COMMAND_H_
