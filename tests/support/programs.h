// Programs and libraries of the build that tests start or load. CTest runs
// every test program in the build's output folder, where all of them lie.
#ifndef BRIXA_TESTS_SUPPORT_PROGRAMS_H_
#define BRIXA_TESTS_SUPPORT_PROGRAMS_H_

#include <string>

namespace brixa::testing {

// The output folder: the current folder when the test program started.
const std::string& OutputDirectory();
// The full path of a program of the build, given its name without suffix.
std::string ProgramPath(const std::string& name);

// Sets a variable of this process's environment, which the commands it
// starts inherit.
void SetEnvironment(const std::string& name, const std::string& value);
// Puts a folder first on PATH.
void PrependToPath(const std::string& dir);
// Makes `dir` (and the folders above it) if needed, copies the sqlplus
// stand-in (brixa_test_sqlplus) into it under the client's name, has it
// print `banner` and puts `dir` first on PATH.
void InstallSqlplus(const std::string& dir, const std::string& banner);

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_PROGRAMS_H_
