#include "process/cli_status.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "process/process.h"

namespace brixa {
namespace {

// Help without CLI11's type tags: " THREADS (default 8)".
class PlainHelp : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    // A flag has no type name.
    if (option->get_type_name().empty() && option->get_option_text().empty()) return std::string();
    std::string opts;
    if (option->nonpositional()) opts = " " + ValueName(*option);
    if (!option->get_default_str().empty()) opts += " (default " + option->get_default_str() + ")";
    // CLI11 marks an option that takes any number of values with this maximum.
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) opts += " ...";
    return opts;
  }

 private:
  static std::string ValueName(const CLI::Option& option) {
    if (!option.get_option_text().empty()) return option.get_option_text();
    std::string name = option.get_single_name();
    // The name comes without its dashes, so --max-rows shows the value MAX_ROWS. The cast to
    // unsigned char keeps toupper defined for bytes from 0x80 on.
    for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
};

// CLI11 hands a formatter down only when a command is created, so commands that exist already must
// each be given it, at every depth.
void UsePlainHelp(CLI::App& app, const std::shared_ptr<CLI::Formatter>& help) {
  app.formatter(help);
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) UsePlainHelp(*command, help);
}

// True when `app` has commands and the command line named none of them.
bool LacksItsCommand(CLI::App& app) {
  // With a filter, get_subcommands looks at the declared commands; without one, it gives those the
  // command line named. The first test keeps programs without commands out.
  return app.get_subcommands([](CLI::App*) { return true; }).size() > 0 && app.get_subcommands().empty();
}

// "unknown command frob" when the first argument is not an option, else "a
// command is required".
std::string CommandComplaint(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') return std::string("unknown command ") + argv[1];
  return "a command is required";
}

// The program's name as people type it: without folder and ".exe".
std::string ProgramName(const std::string& path) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text stays.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  // A name of four characters or fewer keeps everything, so ".exe" alone does not become empty.
  // "TOOL.EXE" becomes "TOOL".
  std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (suffix == ".exe") name.resize(name.size() - 4);
  return name;
}

std::string CommandNames(CLI::App& app) {
  std::string names;
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// The size of a negative value, without the overflow of negating the
// smallest one.
unsigned long long Magnitude(long long negative) { return static_cast<unsigned long long>(-(negative + 1)) + 1; }

// CLI11's text for a parse error: help to `out`, complaints to standard
// error.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, std::FILE* out) {
  // CLI11 writes to std::cout, which may no longer be the program's
  // standard output (brixa-host points descriptor 1 at standard error).
  std::ostringstream help;
  std::ostringstream complaint;
  const int status = app.exit(error, help, complaint);
  std::fputs(complaint.str().c_str(), stderr);
  // CLI11 has a number for each kind of error; all but 0 become the one usage status.
  if (status != 0) return kExitUsage;
  return WriteOutput(out, help.str(), app.get_name().c_str(), "the help") ? 0 : kExitFailure;
}

}  // namespace

int ParseCommandLine(CLI::App& app, int argc, char** argv, std::FILE* out) {
  UsePlainHelp(app, std::make_shared<PlainHelp>());
  std::string refusal;
  const std::vector<std::string> arguments = Utf8Arguments(argc, argv, &refusal);
  // A successful conversion holds at least the program's name, so an empty list can only mean a
  // refusal. The name then has to come from the raw argv.
  if (arguments.empty()) {
    std::fprintf(stderr, "%s: %s\n", ProgramName(argv[0]).c_str(), refusal.c_str());
    return kExitUsage;
  }
  std::vector<char*> utf8_argv;
  // The pointers borrow the strings in `arguments`, which must stay alive and unchanged while argv
  // is in use, the handlers below included.
  for (const std::string& argument : arguments) utf8_argv.push_back(const_cast<char*>(argument.c_str()));
  argc = static_cast<int>(utf8_argv.size());
  argv = utf8_argv.data();
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& error) {
    // Thrown by an option that did its work and failed, not by a usage error.
    return error.get_exit_code();
  } catch (const CLI::RequiredError& error) {
    // A missing required option throws the same type and keeps CLI11's text. This handler and the
    // one above catch classes derived from ParseError, so they must stand before the general one.
    if (!LacksItsCommand(app)) return ReportParseError(app, error, out);
    std::fprintf(stderr, "%s: %s; commands: %s\nRun with --help for more information.\n",
                 ProgramName(app.get_name()).c_str(),
                 CommandComplaint(argc, argv).c_str(), CommandNames(app).c_str());
    return kExitUsage;
  } catch (const CLI::ParseError& error) {
    return ReportParseError(app, error, out);
  }
  return -1;
}

bool WriteOutput(std::FILE* out, std::string_view text, const char* program, const char* what) {
  // A successful call need not clear errno; starting from 0 shows below whether the failed write
  // gave a reason.
  errno = 0;
  // The flush belongs to the test: buffered text may meet a full disk only when it leaves the
  // buffer.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  if (written) return true;
  const int reason = errno;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", program, what,
               reason != 0 ? std::strerror(reason) : "the output refused it");
  return false;
}

// `smallest` is the type's limit and `least` the option's. For a 32-bit signed type with `least`
// 1, "3000000000" gets the range text, while "0" and "-5" get "must be at least 1".
CLI::Validator DecimalIntegerIn(long long smallest, long long least, unsigned long long largest) {
  return CLI::Validator(
      [smallest, least, largest](std::string& text) -> std::string {
        const std::string range =
            "must be a decimal integer from " + std::to_string(least) + " to " + std::to_string(largest);
        const bool negative = !text.empty() && text[0] == '-';
        const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
        unsigned long long magnitude = 0;
        // The digits are checked first, so from_chars can fail only by overflow, as with 300
        // digits.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc()) {
          return range;
        }
        // Sign and magnitude are compared apart, since no single integer type here holds both the
        // lowest long long and the highest unsigned long long. Magnitude needs a negative
        // argument, which the test before it ensures.
        if (negative ? smallest >= 0 || magnitude > Magnitude(smallest) : magnitude > largest) return range;
        const bool below = negative ? least >= 0 || magnitude > Magnitude(least)
                                    : least > 0 && magnitude < static_cast<unsigned long long>(least);
        return below ? "must be at least " + std::to_string(least) : std::string();
      },
      "");
}

namespace {

// Decimal digits with one point at most, above 0 (or from 0 with `zero`).
CLI::Validator Seconds(bool zero) {
  return CLI::Validator(
      [zero](std::string& text) -> std::string {
        const std::size_t point = text.find('.');
        const bool one_point_at_most = point == std::string::npos || text.find('.', point + 1) == std::string::npos;
        const bool decimal = !text.empty() && text != "." &&
                             text.find_first_not_of("0123456789.") == std::string::npos && one_point_at_most;
        const double value = decimal ? std::strtod(text.c_str(), nullptr) : -1;
        if (value > 0 || (zero && value == 0)) return std::string();
        return zero ? "must be a decimal number of seconds, 0 or more" : "must be a decimal number of seconds above 0";
      },
      "");
}

}  // namespace

CLI::Validator PositiveSeconds() { return Seconds(false); }
CLI::Validator NonNegativeSeconds() { return Seconds(true); }

}  // namespace brixa
