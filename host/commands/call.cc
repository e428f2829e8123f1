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
#include "host/commands/folder_settings.h"
#include "host/commands/reply.h"
#include "host/commands/reply_formats.h"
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
  bool check = false;
};

// Where call writes the reply: the kept standard output, whether all was
// written (a failure is reported once) and the last byte written.
class ReplyOutput {
 public:
  explicit ReplyOutput(std::FILE* file) : file_(file) {}
  void Write(std::string_view text) {
    if (!written_ || text.empty()) return;
    written_ = WriteOutput(file_, text, kProgram, "the reply");
    last_ = text.back();
  }
  // A reply ends without a line end: one is added where a person reads it
  // (a terminal) or keeps it (a file), so that the shell's prompt starts a
  // line of its own and the file is a text file. A pipe gets the reply's
  // bytes alone.
  void EndLine() {
    if (written_ && last_ != '\n' && IsTerminalOrFile(file_)) Write("\n");
  }
  bool written() const { return written_; }

 private:
  std::FILE* file_;
  bool written_ = true;
  char last_ = '\n';
};

// Writes the reply as the plug-in puts it, while its text is valid, so that
// the host keeps no copy: under --raw its bytes, else their UTF-8, converted
// piece by piece straight to the output, with *lossless false where bytes
// that are not GBK became U+FFFD.
void ShowReply(ReplyOutput& output, std::string_view gbk, bool raw, bool* lossless) {
  if (raw) return output.Write(gbk);
  *lossless = ConvertGbkMarkingFaults(gbk, [&output](std::string_view piece) { output.Write(piece); });
}

// The reply in JSON or CSV (always UTF-8), written piece by piece as it is
// made. A CSV of a failure reply is empty, and its status goes to standard
// error. False when the reply is not of the plug-in's form (what came
// before the fault is written).
bool ShowReplyAs(ReplyFormat format, ReplyOutput& output, std::string_view gbk, bool* lossless) {
  ReplyFormatter formatter(format, gbk);
  std::string piece, problem;
  if (formatter.Start(&problem) && format == ReplyFormat::kCsv && formatter.status().code != 0) {
    std::fprintf(stderr, "%s: failure reply, code %d: %s\n", kProgram, formatter.status().code,
                 formatter.status().message.c_str());
  }
  piece.reserve(2 * kFormatPieceBytes);
  for (; problem.empty() && formatter.Next(&piece, &problem); piece.clear()) output.Write(piece);
  *lossless = formatter.lossless();
  if (problem.empty()) return true;
  std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
  return false;
}

// The budgets of the db section of if-config.xml in the current folder, read
// as the plug-in reads them, as lines "db KEY VALUE"; each refused value is
// reported on standard error, and *accepted is then false.
std::string ShownBudgets(bool raw, bool* accepted) {
  const FolderSettings settings = ReadFolderSettings();
  if (!settings.has_db) {
    std::fprintf(stderr, "%s: %s has no db section; the defaults are shown\n", kProgram, settings.path.c_str());
  }
  for (const RefusedBudget& key : settings.refused) {
    std::fprintf(stderr, "%s: %s\n", kProgram, RefusalLine(settings.path, key, raw).c_str());
  }
  *accepted = settings.refused.empty();
  return BudgetLines(settings.budgets);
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
  bool accepted = true;
  record += ShownBudgets(options.raw, &accepted);
  if (!WriteOutput(replies, record, kProgram, "the registration record")) return kExitFailure;
  return accepted ? 0 : kExitFailure;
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
  ReplyOutput output(replies);
  bool shown = true;
  bool lossless = true;
  bool failure = false;
  Response out(true, [&](std::string_view gbk) {
    failure = IsFailureReply(gbk);
    if (format == ReplyFormat::kXml) {
      ShowReply(output, gbk, options.host.raw, &lossless);
    } else {
      shown = ShowReplyAs(*format, output, gbk, &lossless);
    }
  });
  plugin.Call(plugin.functions().front(), in, out);
  if (!options.host.raw) output.EndLine();
  if (!lossless) {
    std::fprintf(stderr, "%s: the reply holds bytes that are not GBK text; each is shown as U+FFFD\n", kProgram);
  }
  if (!shown || !output.written()) return kExitFailure;
  return options.check && failure ? kExitFailureReply : 0;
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
  call->add_flag("--check", options->check, "exit with status 3 when the reply is a failure reply");
  call->add_option("request", options->request, "the request XML, @FILE, or - for standard input")->required();
  return {call, [options, replies] { return RunCall(*options, replies); }};
}

}  // namespace brixa::host
