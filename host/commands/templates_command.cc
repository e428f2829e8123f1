// brixa-host templates: the query names of tcl_querytemplate, or the text of
// one template, shown like replies (UTF-8 unless --raw).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/charset.h"
#include "host/cli/command.h"
#include "host/cli/startup.h"
#include "host/commands/templates.h"
#include "process/cli_status.h"

namespace brixa::host {
namespace {

struct TemplatesOptions {
  HostOptions host;
  std::string name;
};

// Each value on a line of its own: 0, or 1 when the output cannot be written.
int PrintLines(const std::vector<std::string>& values, bool raw, std::FILE* replies) {
  for (const std::string& value : values) {
    // With raw set, the same flag goes to every conversion in this command, for the name sent as
    // well as for the texts shown.
    std::string shown = FromPluginOrKeep(value, raw);
    if (shown.empty() || shown.back() != '\n') shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), replies);
  }
  // The result of fwrite is not looked at in the loop: a failed write leaves the stream's error
  // flag set, and fflush brings out errors of text still in the buffer.
  if (std::fflush(replies) != 0 || std::ferror(replies)) {
    std::fprintf(stderr, "brixa-host: cannot write the output\n");
    return kExitFailure;
  }
  return 0;
}

int RunTemplates(const TemplatesOptions& options, std::FILE* replies) {
  // Declared before the plug-in so that it is destroyed after it: the plug-in is built on these
  // objects.
  HostObjects objects(PrintingHost(options.host));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;
  bool raw = options.host.raw;
  TemplateLookup lookup = options.name.empty() ? ListTemplateNames(plugin)
                                               : ReadTemplateText(plugin, ToPluginOrKeep(options.name, raw));
  if (lookup.failure) {
    std::fprintf(stderr, "brixa-host: the plug-in answered: %s\n", FromPluginOrKeep(*lookup.failure, raw).c_str());
    return kExitFailure;
  }
  // An empty result is an error only when a name was asked for; listing an empty table prints
  // nothing and returns 0.
  if (!options.name.empty() && lookup.values.empty()) {
    std::fprintf(stderr, "brixa-host: no template named %s\n", options.name.c_str());
    return kExitFailure;
  }
  return PrintLines(lookup.values, raw, replies);
}

}  // namespace

Command AddTemplatesCommand(CLI::App& app, std::FILE* replies) {
  // Shared because the parser writes into the options after this function has returned; the copy
  // in the returned action keeps them alive until the command runs.
  auto options = std::make_shared<TemplatesOptions>();
  CLI::App* templates =
      app.add_subcommand("templates", "print the query names of tcl_querytemplate, or the text of one template");
  AddHostOptions(templates, options->host, true);
  templates->add_option("name", options->name, "the query name whose template text to print");
  return {templates, [options, replies] { return RunTemplates(*options, replies); }};
}

}  // namespace brixa::host
