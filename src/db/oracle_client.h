// The database layer's view of the Oracle client installed on the machine:
// where it lives and how to run its programs. Both are used only while the
// database layer starts up; they take no lock and are safe on any thread.
#ifndef BRIXA_DB_ORACLE_CLIENT_H_
#define BRIXA_DB_ORACLE_CLIENT_H_

#include <cstddef>
#include <string>

namespace brixa {

// The most bytes of the ORACLE_HOME value that are taken; a longer value
// counts as not configured.
constexpr std::size_t kOracleHomeMaxBytes = 255;

// The client's installation folder, ORACLE_HOME of the machine-wide
// environment settings; empty when it is not configured or cannot be read.
// Logs the value, or that it is missing, at debug level.
std::string GetOracleHome();

// Runs `command` through the command interpreter and leaves what it printed
// in `output` (`size` bytes, prepared by the caller). 1 when the command ran
// and its output was read to the end; 0 when it could not be started, and
// then `output` is untouched.
int RunCommand(const std::string& command, char* output, std::size_t size);

}  // namespace brixa

#endif  // BRIXA_DB_ORACLE_CLIENT_H_
