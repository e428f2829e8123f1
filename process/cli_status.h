// What the programs of the project share at their edge: exit statuses for
// the command line and for writing the output.
//
// Exit statuses: 0 success; 1 the work could not be done (a refusal, a
// reply or report that could not be written); 2 a usage error (the command
// line, a request that cannot be sent); 3 a failure reply, where a command
// is asked to tell it (brixa-host call --check).
#ifndef BRIXA_PROCESS_CLI_STATUS_H_
#define BRIXA_PROCESS_CLI_STATUS_H_

#include <CLI/CLI.hpp>

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace brixa {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// brixa-host call --check: the plug-in answered with a failure reply.
constexpr int kExitFailureReply = 3;

// Parses the command line, read as UTF-8 (Utf8Arguments: on Windows the
// process's own wide command line stands for argv; an argument that cannot
// be read so is a usage error). Answers -1 when the program goes on;
// else the exit status after CLI11's text: 0 for --help, whose text goes to
// `out` (kExitFailure when it cannot be written), kExitUsage for every
// usage error, whose text goes to standard error, whatever CLI11's own
// number for it; the status of a CLI::RuntimeError that an option's
// callback throws.
// A program of commands that gets none, or an unknown one, says so and
// lists its commands. Help names an option's value after the option
// (--threads THREADS), or by its option_text (--log FILE), and its default
// in brackets, without CLI11's type tags.
int ParseCommandLine(CLI::App& app, int argc, char** argv, std::FILE* out);

// Writes all of `text` to `out` and flushes it. On failure (a full disk, a
// closed pipe) a message "PROGRAM: cannot write WHAT: REASON" goes to
// standard error and the answer is false.
bool WriteOutput(std::FILE* out, std::string_view text, const char* program, const char* what);

// DecimalInteger for the range of a type from `smallest` to `largest`.
CLI::Validator DecimalIntegerIn(long long smallest, long long least, unsigned long long largest);
// A check for an option that holds an integer of type T: decimal digits,
// after a minus sign where T is signed, from `least` to T's largest value.
// CLI11 alone would take an empty text as 0 and "0x10" as 16, and name a
// range of 300 digits. Its complaints: "must be a decimal integer from 0 to
// 4294967295", or "must be at least 1" for a decimal number below `least`.
template <typename T>
CLI::Validator DecimalInteger(T least = std::numeric_limits<T>::min()) {
  return DecimalIntegerIn(std::numeric_limits<T>::min(), least, std::numeric_limits<T>::max());
}
// A check for an option that holds seconds: a decimal number above 0, such
// as 5 or 0.25.
CLI::Validator PositiveSeconds();
// The same from 0 on, such as 0 or 2.5.
CLI::Validator NonNegativeSeconds();

}  // namespace brixa

#endif  // BRIXA_PROCESS_CLI_STATUS_H_
