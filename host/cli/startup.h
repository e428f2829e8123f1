// What every brixa-host command shares: the options that choose the plug-in
// and the host's folder, reading a request argument, and starting the
// plug-in as the host server does.
#ifndef BRIXA_HOST_CLI_STARTUP_H_
#define BRIXA_HOST_CLI_STARTUP_H_

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"

namespace brixa::host {

struct HostOptions {
  std::string plugin;
  std::string dir;
  bool raw = false;
  // Each printed record starts with its UTC time: --log-time, or always for
  // a command that sets it before AddHostOptions (serve).
  bool log_time = false;
  // Where log records go: the file of --log, opened while the command line is
  // parsed (before --dir changes folder), else standard error.
  std::shared_ptr<std::FILE> log;
  // The file of --log as an absolute path, for reopening it (serve's SIGHUP).
  std::string log_path;
};

// The plug-in that --plugin defaults to: the one beside this program; on
// Linux, when there is none, the installed one (lib/brixa-query/ beside the
// program's bin/).
std::string DefaultPluginPath();

// --plugin, --dir and --log; --raw as well when `with_raw` is set, and
// --log-time unless the record times are on already. --log opens its file
// for appending while parsing; a file that cannot be opened is a usage
// error.
void AddHostOptions(CLI::App* command, HostOptions& options, bool with_raw);

// True, with the refusal in *refusal, when `request` holds a NUL byte: the
// plug-in reads a request up to its first NUL and would answer one cut
// short there.
bool HoldsNulByte(std::string_view request, std::string* refusal);

// A request argument as the plug-in gets it: the XML text itself, @FILE, or
// - for standard input (`stdin_taken` says whether an earlier argument read
// it already), converted from UTF-8 to GBK unless `raw`, without a leading
// UTF-8 byte order mark. False, with the reason in *refusal, when the file
// cannot be read or is a folder, standard input is asked for twice, the text
// holds a NUL byte (HoldsNulByte) or, without `raw`, is not valid UTF-8 or
// holds a character that GBK has no form for.
bool ReadPluginRequest(const std::string& argument, bool raw, bool* stdin_taken, std::string* request,
                       std::string* refusal);

// A text of the plug-in as printed: as UTF-8 unless `raw`, ending in one
// line end; a text of several lines has its further lines indented, so that
// each text is still told from the next.
std::string PrintedText(const std::string& gbk, bool raw);
// A log record as printed: level, context value and the printed text.
std::string LogRecordLine(const LogLine& line, bool raw);
// A time as a record's time stamp: "2026-12-25T19:58:03.123Z ", UTC, to the
// millisecond, and a blank after it.
std::string TimeStamp(std::chrono::system_clock::time_point time);
// Where a printed record starts: the time stamp of now under
// `options.log_time`, else nothing.
std::string RecordStart(const HostOptions& options);

// Settings whose log service prints each record on standard error, or the
// --log file, as it arrives: a plug-in that ends the process still leaves
// its last lines.
HostObjects::Settings PrintingHost(const HostOptions& options);

// Where the records of `options` go.
std::FILE* LogOutput(const HostOptions& options);

// Changes to the host's folder, loads and starts the plug-in: 0, or an exit
// status after a message on standard error. A relative --plugin path is
// taken from the folder the program started in. What the plug-in writes on
// standard output is printed like the log records (PrintPluginOutput).
int StartPlugin(const HostOptions& options, PluginHost& plugin);

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_STARTUP_H_
