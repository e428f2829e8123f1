// What the plug-in writes on standard output (the logger's reports when the
// configuration lacks its log keys), shown as brixa-host shows log records:
// each text a line of its own, as UTF-8 unless raw, where the records go.
#ifndef BRIXA_HOST_CLI_PLUGIN_OUTPUT_H_
#define BRIXA_HOST_CLI_PLUGIN_OUTPUT_H_

namespace brixa::host {

struct HostOptions;

// From here on, descriptor 1 and C stdio's stdout go through a pipe that a
// thread of its own reads and prints where the log records of `options` go
// (a --log file is kept open while it prints). At exit, also one that the
// plug-in makes with exit(), stdout is flushed and the pipe drained before
// the process ends. Once per process, from the main thread: a later call
// changes nothing. False, with descriptor 1 at standard error, when the pipe
// or its thread cannot be made.
bool PrintPluginOutput(const HostOptions& options);

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_PLUGIN_OUTPUT_H_
