#include "support/programs.h"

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

}  // namespace brixa::testing
