#include "process/cli_status.h"

#include <cerrno>
#include <cstring>
#include <sstream>

namespace brixa::host {

int ParseCommandLine(CLI::App& app, int argc, char** argv, std::FILE* out) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& error) {
    // Thrown by an option that did its work and failed, not by a usage error.
    return error.get_exit_code();
  } catch (const CLI::ParseError& error) {
    // CLI11 writes to std::cout, which may no longer be the program's
    // standard output (brixa-host points descriptor 1 at standard error).
    std::ostringstream help;
    std::ostringstream complaint;
    const int status = app.exit(error, help, complaint);
    std::fputs(complaint.str().c_str(), stderr);
    if (status != 0) return kExitUsage;
    return WriteOutput(out, help.str(), app.get_name().c_str(), "the help") ? 0 : kExitFailure;
  }
  return -1;
}

bool WriteOutput(std::FILE* out, std::string_view text, const char* program, const char* what) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  if (written) return true;
  const int reason = errno;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", program, what,
               reason != 0 ? std::strerror(reason) : "the output refused it");
  return false;
}

CLI::Validator DecimalInteger(bool negative) {
  return CLI::Validator(
      [negative](std::string& text) -> std::string {
        std::size_t digits = negative && !text.empty() && text[0] == '-' ? 1 : 0;
        const bool valid = text.size() > digits &&
                           text.find_first_not_of("0123456789", digits) == std::string::npos;
        if (valid) return std::string();
        return negative ? "must be a decimal integer" : "must be a decimal integer of at least 0";
      },
      negative ? "INT" : "UINT");
}

CLI::Validator AtLeastOne() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.find_first_not_of('0') == std::string::npos ? "must be at least 1" : std::string();
      },
      "");
}

}  // namespace brixa::host
