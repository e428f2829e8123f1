/*
 * Holds the start-up steps the host's commands share: declaring options, reading the request text,
 * printing the plug-in's log and bringing the plug-in up. The options must be parsed before
 * PrintingHost or StartPlugin reads them.
 */
#include "host/startup.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/charset.h"
#include "platform/platform.h"

namespace brixa::host {
namespace {

std::string DefaultPluginPath() {
#ifdef _WIN32
  return ExecutableDirectory() + kPathSeparator + "brixa_query.dll";
#else
  return ExecutableDirectory() + kPathSeparator + "libbrixa_query.so";
#endif
}

std::string ReadAll(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void AddHostOptions(CLI::App* command, HostOptions& options, bool with_raw) {
  command->add_option("--plugin", options.plugin, "the plug-in to load (default: the one beside this program)");
  command->add_option("--dir", options.dir, "the host's current folder, where if-config.xml lies");
  if (with_raw) {
    command->add_flag("--raw", options.raw, "pass bytes unchanged instead of converting UTF-8 and GBK");
  }
}

// "-" reads standard input, "@a.xml" reads the file a.xml, and anything else, the empty text
// included, is the request itself. Only a file that cannot be opened gives false.
bool ReadRequest(const std::string& argument, std::string* text) {
  if (argument == "-") {
    *text = ReadAll(std::cin);
    return true;
  }
  if (argument.empty() || argument[0] != '@') {
    *text = argument;
    return true;
  }
  std::ifstream file(argument.substr(1), std::ios::binary);
  if (!file) return false;
  *text = ReadAll(file);
  return true;
}

HostObjects::Settings PrintingHost(const HostOptions& options) {
  HostObjects::Settings settings;
  // Copied so that the callback does not refer to `options`, which may be gone when a record
  // arrives.
  bool raw = options.raw;
  settings.on_submit = [raw](const LogLine& line) {
    std::string text = FromPluginOrKeep(line.text, raw);
    std::fprintf(stderr, "%d %d %s\n", line.level, line.context, text.c_str());
    std::fflush(stderr);
  };
  return settings;
}

// Each failure has printed its message before 2 is returned. The functions are checked only after
// Start, and a plug-in without any counts as a failure although it loaded.
int StartPlugin(const HostOptions& options, PluginHost& plugin) {
  if (!options.dir.empty() && !ChangeDirectory(options.dir)) {
    std::fprintf(stderr, "brixa-host: cannot change to the folder %s\n", options.dir.c_str());
    return 2;
  }
  if (!plugin.Load(options.plugin.empty() ? DefaultPluginPath() : options.plugin)) {
    std::fprintf(stderr, "brixa-host: %s\n", plugin.error().c_str());
    return 2;
  }
  plugin.Start();
  if (plugin.functions().empty()) {
    std::fprintf(stderr, "brixa-host: the plug-in registers no business function\n");
    return 2;
  }
  return 0;
}

}  // namespace brixa::host
