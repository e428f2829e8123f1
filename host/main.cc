// brixa-host: hosts the plug-in as the host server does, for people and
// scripts. Standard output carries replies alone; everything else, the
// plug-in's own output included, goes to standard error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/host_objects.h"
#include "host/plugin_host.h"
#include "platform/platform.h"

namespace {

using brixa::host::HostObjects;
using brixa::host::PluginHost;

struct Options {
  std::string plugin;
  std::string dir;
  int32_t corporation = 0;
  int32_t department = 0;
  bool raw = false;
  std::string request;
};

std::string DefaultPluginPath() {
#ifdef _WIN32
  return brixa::ExecutableDirectory() + brixa::kPathSeparator + "brixa_query.dll";
#else
  return brixa::ExecutableDirectory() + brixa::kPathSeparator + "libbrixa_query.so";
#endif
}

// Text as the user sees it (UTF-8) becomes the plug-in's GBK, and back,
// unless --raw asks for bytes unchanged.
std::string Convert(const Options& options, const char* from, const char* to, const std::string& text) {
  std::string converted;
  if (options.raw || !brixa::ConvertText(from, to, text, &converted)) return text;
  return converted;
}

bool ReadRequest(const std::string& argument, std::string* text) {
  if (argument == "-") {
    std::ostringstream in;
    in << std::cin.rdbuf();
    *text = in.str();
    return true;
  }
  if (argument.empty() || argument[0] != '@') {
    *text = argument;
    return true;
  }
  std::ifstream file(argument.substr(1), std::ios::binary);
  if (!file) return false;
  std::ostringstream in;
  in << file.rdbuf();
  *text = in.str();
  return true;
}

// Host objects that print each log record on standard error as it arrives:
// a plug-in that ends the process still leaves its last lines.
HostObjects::Settings PrintingHost(const Options& options) {
  HostObjects::Settings settings;
  settings.on_submit = [&options](const brixa::host::LogLine& line) {
    std::string text = Convert(options, "GBK", "UTF-8", line.text);
    std::fprintf(stderr, "%d %d %s\n", line.level, line.context, text.c_str());
    std::fflush(stderr);
  };
  return settings;
}

// Loads and starts the plug-in in the chosen folder; 0 or an exit status.
int StartPlugin(const Options& options, PluginHost& plugin) {
  if (!options.dir.empty() && !brixa::ChangeDirectory(options.dir)) {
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

int RunInfo(const Options& options, std::FILE* replies) {
  HostObjects objects(PrintingHost(options));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options, plugin)) return status;
  for (const auto& function : plugin.functions()) {
    std::fprintf(replies, "function %d %s version %d\n", function.number, function.name.c_str(), function.version);
  }
  std::fprintf(replies, "library version %s\n", plugin.library_version().c_str());
  return 0;
}

int RunCall(const Options& options, std::FILE* replies) {
  std::string request;
  if (!ReadRequest(options.request, &request)) {
    std::fprintf(stderr, "brixa-host: cannot read the request %s\n", options.request.c_str());
    return 2;
  }
  HostObjects objects(PrintingHost(options));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options, plugin)) return status;
  brixa::host::Request in(Convert(options, "UTF-8", "GBK", request), options.corporation, options.department);
  brixa::host::Response out;
  plugin.Call(plugin.functions().front(), in, out);
  std::string reply = Convert(options, "GBK", "UTF-8", out.out_param());
  std::fwrite(reply.data(), 1, reply.size(), replies);
  std::fflush(replies);
  return 0;
}

void AddHostOptions(CLI::App* command, Options& options) {
  command->add_option("--plugin", options.plugin, "the plug-in to load (default: the one beside this program)");
  command->add_option("--dir", options.dir, "the host's current folder, where if-config.xml lies");
  command->add_flag("--raw", options.raw, "pass bytes unchanged instead of converting UTF-8 and GBK");
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* replies = brixa::DetachStandardOutput();
  if (replies == nullptr) replies = stdout;

  Options options;
  CLI::App app("brixa-host: hosts the brixa_query plug-in as the host server does");
  app.require_subcommand(1);
  CLI::App* info = app.add_subcommand("info", "load the plug-in and print its registration record");
  AddHostOptions(info, options);
  CLI::App* call = app.add_subcommand("call", "send one request and print out_param");
  AddHostOptions(call, options);
  call->add_option("--corporation", options.corporation, "the request field corporationId");
  call->add_option("--department", options.department, "the request field departmentId");
  call->add_option("request", options.request, "the request XML, @FILE, or - for standard input")->required();
  CLI11_PARSE(app, argc, argv);

  if (info->parsed()) return RunInfo(options, replies);
  return RunCall(options, replies);
}
