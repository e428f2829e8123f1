#include "support/programs.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"

namespace brixa::testing {
namespace {

// Read at static initialisation, before any test changes the folder.
const std::string g_output_directory = Env::Default()->CurrentDirectory();

#ifdef _WIN32
constexpr char kPathListSeparator = ';';
constexpr char kSqlplusFile[] = "sqlplus.exe";
#else
constexpr char kPathListSeparator = ':';
constexpr char kSqlplusFile[] = "sqlplus";
#endif
constexpr char kBannerVariable[] = "BRIXA_TEST_SQLPLUS_OUTPUT";

std::string CurrentPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

#ifdef _WIN32
// The programs of the project read their command line as UTF-16, so a
// command of UTF-8 text goes to the command interpreter as UTF-16 (through
// the ANSI code page, each byte would stand for a character of its own);
// one that is not UTF-8 goes as its bytes.
int RunCommandInterpreter(const std::string& line) {
  const int size = static_cast<int>(line.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
  if (length == 0) return std::system(line.c_str());
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, &wide[0], length);
  return ::_wsystem(wide.c_str());
}
#endif

}  // namespace

const std::string& OutputDirectory() { return g_output_directory; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

int RunShell(const std::string& command) {
#ifdef _WIN32
  return RunCommandInterpreter(Quoted(command));
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

ShellResult RunShellCapturing(const std::string& command, const TempDir& dir) {
  const std::string out = dir.File("out.txt");
  const std::string err = dir.File("err.txt");
  const int status = RunShell(command + " > " + Quoted(out) + " 2> " + Quoted(err));
  return {status, ReadBytes(out), ReadBytes(err)};
}

std::string ProgramPath(const std::string& name) {
#ifdef _WIN32
  return g_output_directory + kPathSeparator + name + ".exe";
#else
  return g_output_directory + kPathSeparator + name;
#endif
}

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv((name + "=" + value).c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

#ifndef _WIN32
void OwnTheServersItStarts() { SetEnvironment("BRIXA_SERVER_OWNER", std::to_string(getpid())); }
#endif

SqlplusOnPath::SqlplusOnPath() : saved_path_(CurrentPath()) {
  std::filesystem::copy_file(ProgramPath("brixa_test_sqlplus"), client_.File(kSqlplusFile));
}

SqlplusOnPath::SqlplusOnPath(const std::string& banner) : SqlplusOnPath() { ShowBanner(banner); }

SqlplusOnPath::~SqlplusOnPath() {
  SetEnvironment("PATH", saved_path_);
  SetEnvironment(kBannerVariable, "");
}

void SqlplusOnPath::ShowBanner(const std::string& banner) {
  SetEnvironment(kBannerVariable, banner);
  SetEnvironment("PATH", client_.path() + kPathListSeparator + saved_path_);
}

void SqlplusOnPath::RemoveSqlplus() { SetEnvironment("PATH", empty_.path()); }

}  // namespace brixa::testing
