// Programs and libraries of the build that tests start or load. CTest runs
// every test program in the build's output folder, where all of them lie.
#ifndef BRIXA_TESTS_SUPPORT_PROGRAMS_H_
#define BRIXA_TESTS_SUPPORT_PROGRAMS_H_

#include <string>

#include "support/temp_dir.h"

namespace brixa::testing {

// The output folder: the current folder when the test program started.
const std::string& OutputDirectory();
// The full path of a program of the build, given its name without suffix.
std::string ProgramPath(const std::string& name);

// `text` in double quotes, as one word for the command interpreter.
std::string Quoted(const std::string& text);
// Runs `command` through the system's command interpreter (std::system;
// on Windows Cmd.exe, whose /C drops the first and the last quote of a line
// that starts with one, so the line is quoted once more; a command of UTF-8
// text goes as UTF-16, as the programs of the project read it). Answers the
// program's exit status, -1 when it did not exit.
int RunShell(const std::string& command);
// What RunShellCapturing saw: the exit status and the bytes written to
// standard output and standard error.
struct ShellResult {
  int status;
  std::string out;
  std::string err;
};
// RunShell with standard output and standard error sent to files in `dir`.
ShellResult RunShellCapturing(const std::string& command, const TempDir& dir);

// Sets a variable of this process's environment, which the commands it
// starts inherit.
void SetEnvironment(const std::string& name, const std::string& value);

#ifndef _WIN32
// Names this process as the owner of the servers that the scripts it runs
// from now on start (BRIXA_SERVER_OWNER, which querylib/tests/pg_server.sh
// reads): they are stopped once this process has ended, however it ended.
// (Under Wine the servers are started on the host by run_with_server.py.)
void OwnTheServersItStarts();
#endif
// Where the command interpreter looks for sqlplus, for the life of the
// object: a folder of its own holding a copy of the sqlplus stand-in
// (brixa_test_sqlplus) under the client's name. PATH and the stand-in's
// banner variable are restored at the end. Not for concurrent use: the
// environment is the process's.
class SqlplusOnPath {
 public:
  SqlplusOnPath();
  // Puts the stand-in's folder first on PATH, printing `banner`.
  explicit SqlplusOnPath(const std::string& banner);
  ~SqlplusOnPath();
  SqlplusOnPath(const SqlplusOnPath&) = delete;
  SqlplusOnPath& operator=(const SqlplusOnPath&) = delete;

  // Puts the stand-in's folder first on the PATH the object found, the
  // stand-in printing `banner`.
  void ShowBanner(const std::string& banner);
  // Leaves an empty folder alone on PATH, so that no sqlplus is found. The
  // interpreter itself is found without PATH: /bin/sh by its full path,
  // Cmd.exe in the system folder.
  void RemoveSqlplus();

 private:
  std::string saved_path_;
  TempDir client_;
  TempDir empty_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_PROGRAMS_H_
