// brixa-host info and brixa-host call: the registration record, and one
// request.
#include <cstdint>
#include <memory>
#include <string>

#include "host/charset.h"
#include "host/command.h"
#include "host/startup.h"

namespace brixa::host {
namespace {

struct CallOptions {
  HostOptions host;
  int32_t corporation = 0;
  int32_t department = 0;
  std::string request;
};

// Prints one line per registered function and then the library version. A nonzero status from
// StartPlugin is returned unchanged, before anything is written to replies.
int RunInfo(const HostOptions& options, std::FILE* replies) {
  HostObjects objects(PrintingHost(options));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options, plugin)) return status;
  for (const auto& function : plugin.functions()) {
    std::fprintf(replies, "function %d %s version %d\n", function.number, function.name.c_str(), function.version);
  }
  std::fprintf(replies, "library version %s\n", plugin.library_version().c_str());
  return 0;
}

int RunCall(const CallOptions& options, std::FILE* replies) {
  std::string request;
  // The request is read before the plug-in is started, so an unreadable one ends with status 2
  // without loading anything.
  if (!ReadRequest(options.request, &request)) {
    std::fprintf(stderr, "brixa-host: cannot read the request %s\n", options.request.c_str());
    return 2;
  }
  // The plug-in host is constructed from these objects, so they are declared first and, as locals
  // are destroyed in reverse order, outlive it.
  HostObjects objects(PrintingHost(options.host));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;
  Request in(ToPluginOrKeep(request, options.host.raw), options.corporation, options.department);
  Response out;
  // The request always goes to the first registered function, so the list must hold at least one.
  plugin.Call(plugin.functions().front(), in, out);
  const std::string& reply = out.out_param();
  std::string utf8;
  // In raw mode the conversion is not even tried. Otherwise a reply that cannot be converted is
  // shown with its original bytes instead of being dropped.
  const std::string& shown = !options.host.raw && FromPluginText(Charset::kUtf8, reply, &utf8) ? utf8 : reply;
  // Writing by size keeps any NUL bytes in the reply, and no newline is added.
  std::fwrite(shown.data(), 1, shown.size(), replies);
  std::fflush(replies);
  return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& app, std::FILE* replies) {
  // The parser fills these options after this function has returned, so they live on the heap and
  // the returned closure shares their ownership until the command runs.
  auto options = std::make_shared<HostOptions>();
  CLI::App* info = app.add_subcommand("info", "load the plug-in and print its registration record");
  AddHostOptions(info, *options, true);
  return {info, [options, replies] { return RunInfo(*options, replies); }};
}

Command AddCallCommand(CLI::App& app, std::FILE* replies) {
  auto options = std::make_shared<CallOptions>();
  CLI::App* call = app.add_subcommand("call", "send one request and print out_param");
  AddHostOptions(call, options->host, true);
  call->add_option("--corporation", options->corporation, "the request field corporationId");
  call->add_option("--department", options->department, "the request field departmentId");
  call->add_option("request", options->request, "the request XML, @FILE, or - for standard input")->required();
  // Copying the shared pointer into the closure keeps the parsed values alive; the options are
  // read only when the closure is called, not here.
  return {call, [options, replies] { return RunCall(*options, replies); }};
}

}  // namespace brixa::host
