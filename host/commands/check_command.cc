// brixa-host check: the db budgets of if-config.xml as the plug-in would
// take them, without loading it. The exit status says whether the file
// holds only values the plug-in accepts: 0, or 1 when it has no db section
// or one of its values would be replaced by a default.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/command.h"
#include "host/commands/folder_settings.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace brixa::host {
namespace {

constexpr char kProgram[] = "brixa-host";

struct CheckOptions {
  std::string dir;
  bool raw = false;
};

int RunCheck(const CheckOptions& options, std::FILE* replies) {
  if (!options.dir.empty() && !ChangeDirectory(SystemPath(options.dir))) {
    std::fprintf(stderr, "%s: cannot change to the folder %s\n", kProgram, options.dir.c_str());
    return kExitUsage;
  }
  const FolderSettings settings = ReadFolderSettings();
  if (!settings.has_db) {
    std::fprintf(stderr, "%s: %s cannot be read or has no db section\n", kProgram, settings.path.c_str());
    return kExitFailure;
  }
  for (const RefusedBudget& key : settings.refused) {
    std::fprintf(stderr, "%s: %s\n", kProgram, RefusalLine(settings.path, key, options.raw).c_str());
  }
  const std::string shown = "file " + settings.path + "\n" + BudgetLines(settings.budgets);
  if (!WriteOutput(replies, shown, kProgram, "the settings")) return kExitFailure;
  return settings.refused.empty() ? 0 : kExitFailure;
}

}  // namespace

Command AddCheckCommand(CLI::App& app, std::FILE* replies) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* check = app.add_subcommand(
      "check", "print the db settings of if-config.xml in force; exit 0 only when the plug-in accepts every value");
  check->add_option("--dir", options->dir, "the host's current folder, where if-config.xml lies");
  check->add_flag("--raw", options->raw, "show the file's values as bytes, not converted from GBK");
  return {check, [options, replies] { return RunCheck(*options, replies); }};
}

}  // namespace brixa::host
