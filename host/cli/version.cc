/*
 * Answers --version during parsing: the callback prints the host's version and the default
 * plug-in's, then throws to end the parse, with CLI::Success or a failure status when the output
 * cannot be written. The plug-in is loaded but not started.
 */
#include "host/cli/version.h"

#include "brixa/version.h"
#include "host/cli/startup.h"
#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "process/cli_status.h"

namespace brixa::host {
namespace {

std::string PluginVersionLine() {
  HostObjects objects;
  PluginHost plugin(objects);
  const std::string path = DefaultPluginPath();
  // A plug-in that does not load still gives a line, so the host's own version is printed
  // regardless.
  if (!plugin.Load(path)) return "plug-in: none loaded (" + plugin.error() + ")";
  return "plug-in " + path + ": library version " + plugin.ReadLibraryVersion();
}

}  // namespace

std::string HostVersionLine() { return std::string("brixa-host ") + BRIXA_VERSION; }

void AddVersionFlag(CLI::App& app, std::FILE* replies) {
  app.add_flag_callback(
      "--version",
      [replies] {
        const std::string text = HostVersionLine() + "\n" + PluginVersionLine() + "\n";
        if (!WriteOutput(replies, text, "brixa-host", "the version")) throw CLI::RuntimeError(kExitFailure);
        throw CLI::Success();
      },
      "print the version of brixa-host and the library version of the default plug-in");
}

}  // namespace brixa::host
