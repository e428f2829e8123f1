#include "support/programs.h"

#ifndef _WIN32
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

}  // namespace

const std::string& OutputDirectory() { return g_output_directory; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

int RunShell(const std::string& command) {
#ifdef _WIN32
  return std::system(Quoted(command).c_str());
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
