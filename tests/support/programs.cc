#include "support/programs.h"

#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"

namespace brixa::testing {
namespace {

// Read at static initialisation, before any test changes the folder.
const std::string g_output_directory = Env::Default()->CurrentDirectory();

}  // namespace

const std::string& OutputDirectory() { return g_output_directory; }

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

void PrependToPath(const std::string& dir) {
  const char* path = std::getenv("PATH");
#ifdef _WIN32
  const char separator = ';';
#else
  const char separator = ':';
#endif
  SetEnvironment("PATH", dir + separator + (path != nullptr ? path : ""));
}

void InstallSqlplus(const std::string& dir, const std::string& banner) {
#ifdef _WIN32
  const char name[] = "sqlplus.exe";
#else
  const char name[] = "sqlplus";
#endif
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(ProgramPath("brixa_test_sqlplus"), dir + kPathSeparator + name);
  SetEnvironment("BRIXA_TEST_SQLPLUS_OUTPUT", banner);
  PrependToPath(dir);
}

}  // namespace brixa::testing
