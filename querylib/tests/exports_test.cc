// libqrydll.so exports the 14 entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the defined dynamic symbols of a library, as nm lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // When the command cannot be started the set stays empty, so the comparison in the test fails
  // rather than passing unnoticed.
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A defined symbol's line has three fields: "0000000000001139 T connectDb" adds connectDb. A
    // line with fewer fields adds nothing.
    if (fields >> address >> kind >> name) names.insert(name);
  }
  return names;
}

// Comparing whole sets fails both ways, on an entry point that is gone and on an extra symbol that
// leaks out.
TEST(QrydllExportsTest, ExactlyTheFourteenEntryPoints) {
  const std::set<std::string> expected = {"connectDb",    "fetchSql",        "executeSql",   "disConnectDb",
                                          "deleteP",      "fetchSqlEx",      "batchExecuteSql", "executeSqlEx",
                                          "commit",       "rollback",        "reLinkDb",     "fetchSqlIF2",
                                          "fetchSqlExIF2", "setLimits"};
  EXPECT_EQ(expected, DefinedDynamicSymbols(QRYDLL_PATH));
}

}  // namespace
