// What every brixa-host command shares: the options that choose the plug-in
// and the host's folder, reading a request argument, and starting the
// plug-in as the host server does.
#ifndef BRIXA_HOST_STARTUP_H_
#define BRIXA_HOST_STARTUP_H_

#include <CLI/CLI.hpp>

#include <string>

#include "host/host_objects.h"
#include "host/plugin_host.h"

namespace brixa::host {

struct HostOptions {
  std::string plugin;
  std::string dir;
  bool raw = false;
};

// --plugin and --dir; --raw as well when `with_raw` is set.
void AddHostOptions(CLI::App* command, HostOptions& options, bool with_raw);

// A request argument: the XML text itself, @FILE, or - for standard input.
bool ReadRequest(const std::string& argument, std::string* text);

// Settings whose log service prints each record on standard error as it
// arrives: a plug-in that ends the process still leaves its last lines.
HostObjects::Settings PrintingHost(const HostOptions& options);

// Changes to the host's folder, loads and starts the plug-in: 0, or an exit
// status after a message on standard error.
int StartPlugin(const HostOptions& options, PluginHost& plugin);

}  // namespace brixa::host

#endif  // BRIXA_HOST_STARTUP_H_
