// What the programs of the project share at their edge: exit statuses for
// the command line and for writing the output.
//
// Exit statuses: 0 success; 1 the work could not be done (a refusal, a
// reply or report that could not be written); 2 a usage error (the command
// line, a request that cannot be sent).
#ifndef BRIXA_PROCESS_CLI_STATUS_H_
#define BRIXA_PROCESS_CLI_STATUS_H_

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace brixa::host {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Parses the command line. Answers -1 when the program goes on; else the
// exit status after CLI11's text: 0 for --help, whose text goes to `out`
// (kExitFailure when it cannot be written), kExitUsage for every usage
// error, whose text goes to standard error, whatever CLI11's own number for
// it; the status of a CLI::RuntimeError that an option's callback throws.
int ParseCommandLine(CLI::App& app, int argc, char** argv, std::FILE* out);

// Writes all of `text` to `out` and flushes it. On failure (a full disk, a
// closed pipe) a message "PROGRAM: cannot write WHAT: REASON" goes to
// standard error and the answer is false.
bool WriteOutput(std::FILE* out, std::string_view text, const char* program, const char* what);

// A check for integer options: the text must be decimal digits, optionally
// after a minus sign where `negative` allows it; CLI11 alone would take an
// empty text as 0 and "0x10" as 16.
CLI::Validator DecimalInteger(bool negative);
// A check for counts: a decimal number of at least 1.
CLI::Validator AtLeastOne();

}  // namespace brixa::host

#endif  // BRIXA_PROCESS_CLI_STATUS_H_
