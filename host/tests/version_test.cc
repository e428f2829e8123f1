// brixa-host --version and the version line of info, run as child programs:
// from the build's folder, from a folder without a plug-in and, on Linux,
// from the installed layout, where the plug-in lies in lib/brixa-query/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brixa/version.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

namespace fs = std::filesystem;
using testing::ProgramPath;
using testing::Quoted;
using testing::TempDir;

#ifdef _WIN32
constexpr char kHostFile[] = "brixa-host.exe";
constexpr char kPluginFile[] = "brixa_query.dll";
#else
constexpr char kHostFile[] = "brixa-host";
constexpr char kPluginFile[] = "libbrixa_query.so";
#endif

// Standard output of the program, with "\r\n" made "\n"; the status in `status`.
std::string Output(const std::string& program, const std::string& arguments, int* status) {
  TempDir temp;
  const testing::ShellResult result = testing::RunShellCapturing(Quoted(program) + " " + arguments, temp);
  *status = result.status;
  std::string lines;
  for (char c : result.out) {
    if (c != '\r') lines += c;
  }
  return lines;
}

// The value after "library version " in info's output, read through the
// plug-in's full start rather than GetLibVersion alone.
std::string InfoLibraryVersion() {
  int status = -1;
  TempDir folder;
  std::string info = Output(ProgramPath("brixa-host"), "info --dir " + Quoted(folder.path()), &status);
  EXPECT_EQ(status, 0);
  const std::string host_line = std::string("brixa-host ") + BRIXA_VERSION + "\n";
  EXPECT_EQ(info.rfind(host_line, 0), 0u) << info;
  const std::string marker = "\nlibrary version ";
  std::size_t at = info.find(marker);
  if (at == std::string::npos) return "(no library version in info)";
  at += marker.size();
  return info.substr(at, info.find('\n', at) - at);
}

// Copies the build's brixa-host, and the plug-in when `plugin_dir` is given
// (relative to the program's folder), into `root`.
std::string InstallHost(const TempDir& root, const std::string& program_dir, const std::string& plugin_dir) {
  const fs::path bin = fs::path(root.path()) / program_dir;
  fs::create_directories(bin);
  fs::copy_file(ProgramPath("brixa-host"), bin / kHostFile);
  if (!plugin_dir.empty()) {
    const fs::path lib = bin / plugin_dir;
    fs::create_directories(lib);
    fs::copy_file(fs::path(testing::OutputDirectory()) / kPluginFile, lib / kPluginFile);
  }
  return (bin / kHostFile).string();
}

TEST(HostVersionTest, NamesTheProjectVersionAndThePluginsLibraryVersion) {
  struct Case {
    std::string plugin_dir;  // relative to the program's folder; empty: no plug-in
    std::string shown;       // the plug-in's path as shown, after the program's folder
  };
  const std::string beside = std::string(1, fs::path::preferred_separator) + kPluginFile;
  const std::vector<Case> cases = {
      {".", beside},
      {"", ""},
#ifndef _WIN32
      {"../lib/brixa-query", std::string("/../lib/brixa-query/") + kPluginFile},
#endif
  };
  const std::string library_version = InfoLibraryVersion();
  for (const Case& c : cases) {
    SCOPED_TRACE("the plug-in in " + c.plugin_dir);
    TempDir root;
    const std::string host = InstallHost(root, "bin", c.plugin_dir);
    int status = -1;
    std::string output = Output(host, "--version", &status);
    EXPECT_EQ(status, 0);
    const std::string version_line = std::string("brixa-host ") + BRIXA_VERSION + "\n";
    if (c.shown.empty()) {
      EXPECT_EQ(output.rfind(version_line + "plug-in: none loaded (cannot load the plug-in ", 0), 0u) << output;
    } else {
      const std::string plugin = fs::path(host).parent_path().string() + c.shown;
      EXPECT_EQ(output, version_line + "plug-in " + plugin + ": library version " + library_version + "\n");
    }
  }
}

#ifndef _WIN32
TEST(HostVersionTest, AVersionThatCannotBeWrittenIsExitStatusOne) {
  EXPECT_EQ(testing::RunShell(Quoted(ProgramPath("brixa-host")) + " --version > /dev/full 2> /dev/null"), 1);
}
#endif

}  // namespace
}  // namespace brixa
