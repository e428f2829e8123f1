// brixa-host info and brixa-host call: the registration record with the db
// budgets in force, and one request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/charset.h"
#include "host/cli/command.h"
#include "host/cli/startup.h"
#include "host/cli/version.h"
#include "host/commands/reply_formats.h"
#include "config/config_file.h"
#include "db/budgets.h"
#include "platform/platform.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace brixa::host {
namespace {

constexpr char kProgram[] = "brixa-host";

struct CallOptions {
  HostOptions host;
  int32_t corporation = 0;
  int32_t department = 0;
  std::string request;
  std::string format = "xml";
};

// Writes the reply as the plug-in puts it, while its text is valid, so that
// the host keeps no copy: under --raw its bytes, else their UTF-8, converted
// piece by piece straight to the output, with *lossless false where bytes
// that are not GBK became U+FFFD. False when the output refused it
// (reported once).
bool ShowReply(std::FILE* replies, std::string_view gbk, bool raw, bool* lossless) {
  if (raw) return WriteOutput(replies, gbk, kProgram, "the reply");
  bool written = true;
  *lossless = ConvertGbkMarkingFaults(gbk, [&](std::string_view piece) {
    if (written) written = WriteOutput(replies, piece, kProgram, "the reply");
  });
  return written;
}

// The reply in JSON or CSV (always UTF-8). A CSV of a failure reply is
// empty, and its status goes to standard error. False when the reply is not
// of the plug-in's form or the output refused it (reported once).
bool ShowReplyAs(ReplyFormat format, std::FILE* replies, std::string_view gbk, bool* lossless) {
  std::string utf8 = FromPluginOrKeep(std::string(gbk), false, lossless);
  std::string text, problem;
  ReplyStatus status;
  bool read = format == ReplyFormat::kJson ? ReplyToJson(utf8, &text, &status, &problem)
                                           : ReplyToCsv(utf8, &text, &status, &problem);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    return false;
  }
  if (format == ReplyFormat::kCsv && status.code != 0) {
    std::fprintf(stderr, "%s: failure reply, code %d: %s\n", kProgram, status.code, status.message.c_str());
  }
  return WriteOutput(replies, text, kProgram, "the reply");
}

// The budgets of the db section of if-config.xml in the current folder, read
// as the plug-in reads them, as lines "db KEY VALUE"; a refused value is
// reported on standard error beside its default.
std::string BudgetLines(bool raw) {
  DbBudgets budgets;
  std::vector<RefusedBudget> refused;
  const std::string path = ConfigFilePath(Env::Default()->CurrentDirectory());
  if (!ReadDbBudgetsFile(path, &budgets, &refused)) {
    std::fprintf(stderr, "%s: %s has no db section; the defaults are shown\n", kProgram, path.c_str());
  }
  for (const RefusedBudget& key : refused) {
    std::fprintf(stderr, "%s: db %s \"%s\" is not a decimal integer from %lld to %lld; %lld is in force\n", kProgram,
                 key.key.c_str(), FromPluginOrKeep(key.text, raw).c_str(), static_cast<long long>(key.lowest),
                 static_cast<long long>(key.highest), static_cast<long long>(key.fallback));
  }
  return "db poolsize " + std::to_string(budgets.poolsize) + "\ndb timeout " + std::to_string(budgets.timeout) +
         "\ndb maxrows " + std::to_string(budgets.maxrows) + "\ndb maxbytes " + std::to_string(budgets.maxbytes) + "\n";
}

int RunInfo(const HostOptions& options, std::FILE* replies) {
  HostObjects objects(PrintingHost(options));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options, plugin)) return status;
  std::string record = HostVersionLine() + "\n";
  for (const auto& function : plugin.functions()) {
    record += "function " + std::to_string(function.number) + " " + FromPluginOrKeep(function.name, options.raw) +
              " version " + std::to_string(function.version) + "\n";
  }
  record += "library version " + FromPluginOrKeep(plugin.library_version(), options.raw) + "\n";
  record += BudgetLines(options.raw);
  return WriteOutput(replies, record, kProgram, "the registration record") ? 0 : kExitFailure;
}

int RunCall(const CallOptions& options, std::FILE* replies) {
  std::optional<ReplyFormat> format = ReplyFormatNamed(options.format);
  if (format != ReplyFormat::kXml && options.host.raw) {
    std::fprintf(stderr, "%s: --format %s writes UTF-8; --raw keeps the reply's GBK bytes and takes only xml\n",
                 kProgram, options.format.c_str());
    return kExitUsage;
  }
  std::string request;
  std::string refusal;
  bool stdin_taken = false;
  if (!ReadPluginRequest(options.request, options.host.raw, &stdin_taken, &request, &refusal)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, refusal.c_str());
    return kExitUsage;
  }
  HostObjects objects(PrintingHost(options.host));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;
  Request in(request, options.corporation, options.department);
  bool written = true;
  bool lossless = true;
  Response out(true, [&](std::string_view gbk) {
    written = format == ReplyFormat::kXml ? ShowReply(replies, gbk, options.host.raw, &lossless)
                                          : ShowReplyAs(*format, replies, gbk, &lossless);
  });
  plugin.Call(plugin.functions().front(), in, out);
  if (!lossless) {
    std::fprintf(stderr, "%s: the reply holds bytes that are not GBK text; each is shown as U+FFFD\n", kProgram);
  }
  return written ? 0 : kExitFailure;
}

}  // namespace

Command AddInfoCommand(CLI::App& app, std::FILE* replies) {
  auto options = std::make_shared<HostOptions>();
  CLI::App* info = app.add_subcommand("info", "load the plug-in and print its registration record");
  AddHostOptions(info, *options, true);
  return {info, [options, replies] { return RunInfo(*options, replies); }};
}

Command AddCallCommand(CLI::App& app, std::FILE* replies) {
  auto options = std::make_shared<CallOptions>();
  CLI::App* call = app.add_subcommand("call", "send one request and print out_param");
  AddHostOptions(call, options->host, true);
  call->add_option("--corporation", options->corporation, "the request field corporationId")
      ->check(DecimalInteger<int32_t>())
      ->option_text("N");
  call->add_option("--department", options->department, "the request field departmentId")
      ->check(DecimalInteger<int32_t>())
      ->option_text("N");
  call->add_option("--format", options->format, "the reply as xml (the plug-in's DATAPACKET), json or csv (UTF-8)")
      ->check(CLI::IsMember({"xml", "json", "csv"}));
  call->add_option("request", options->request, "the request XML, @FILE, or - for standard input")->required();
  return {call, [options, replies] { return RunCall(*options, replies); }};
}

}  // namespace brixa::host
