// libpq and the ODBC driver manager are loaded by the first connection whose
// database name picks their backend: a SQLite connection leaves them out of
// the process, and a client library that cannot be loaded is a refused
// connection that names it. Each case looks at a process of its own
// (qrydll_connect_probe), since this test program links libpq itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "query_library_client.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::OutputDirectory;
using brixa::testing::ProgramPath;
using brixa::testing::TempDir;

struct Probed {
  std::string outcome;               // "connected" or "refused: MESSAGE"
  std::vector<std::string> mapped;  // the files mapped into the process
};

// Connects to `dbname` in a fresh process whose loader searches
// `first_library_folder` (when not empty) before the build's folder.
Probed Probe(const std::string& dbname, const std::string& first_library_folder = "") {
  const std::string folders = first_library_folder.empty() ? OutputDirectory()
                                                           : first_library_folder + ":" + OutputDirectory();
  const std::string command = "LD_LIBRARY_PATH='" + folders + "' '" + ProgramPath("qrydll_connect_probe") + "' '" +
                              QRYDLL_PATH + "' '" + dbname + "'";
  Probed probed;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe == nullptr) return probed;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string mapped_prefix = "mapped: ";
    if (text.compare(0, mapped_prefix.size(), mapped_prefix) == 0) {
      probed.mapped.push_back(text.substr(mapped_prefix.size()));
    } else if (probed.outcome.empty()) {
      probed.outcome = text;
    }
  }
  return probed;
}

// Whether a mapped file's name starts with `stem` ("libpq").
bool Maps(const Probed& probed, const std::string& stem) {
  for (const std::string& file : probed.mapped) {
    if (file.compare(file.rfind('/') + 1, stem.size(), stem) == 0) return true;
  }
  return false;
}

TEST(QrydllClientLibrariesTest, SqliteConnectsWithoutLoadingLibpqOrTheOdbcDriverManager) {
  TempDir dir;
  const Probed probed = Probe("sqlite:" + dir.Write("test.db", ""));
  EXPECT_EQ("connected", probed.outcome);
  EXPECT_TRUE(Maps(probed, "libqrydll")) << "the probe did not list the query library among its files";
  EXPECT_TRUE(Maps(probed, "libsqlite3"));
  EXPECT_FALSE(Maps(probed, "libpq"));
  EXPECT_FALSE(Maps(probed, "libodbc"));
}

struct Backend {
  std::string dbname;        // a database that refuses the connection
  std::string library;       // the file the loader looks for
  std::string library_stem;  // how the mapped file's name starts
  std::string role;
};

const std::vector<Backend>& Backends() {
  static const std::vector<Backend> backends = {
      {"pg:host=127.0.0.1 port=1 connect_timeout=5", "libpq.so.5", "libpq", "the PostgreSQL client library"},
      {"odbc:DSN=brixa_no_such_data_source", "libodbc.so.2", "libodbc", "the ODBC driver manager"},
  };
  return backends;
}

TEST(QrydllClientLibrariesTest, ABackendsFirstConnectionLoadsItsLibrary) {
  for (const Backend& backend : Backends()) {
    SCOPED_TRACE(backend.dbname);
    const Probed probed = Probe(backend.dbname);
    EXPECT_EQ(0u, probed.outcome.rfind("refused: ", 0)) << probed.outcome;
    EXPECT_TRUE(Maps(probed, backend.library_stem));
  }
}

TEST(QrydllClientLibrariesTest, ALibraryThatCannotBeLoadedRefusesTheConnectionNamingIt) {
  TempDir broken;
  for (const Backend& backend : Backends()) {
    SCOPED_TRACE(backend.dbname);
    const std::string fake = broken.Write(backend.library, "not a shared library");
    const Probed probed = Probe(backend.dbname, broken.path());
    // The loader's own reason names the file it found.
    EXPECT_EQ(0u, probed.outcome.rfind("refused: cannot load " + backend.library + ", " + backend.role + ": ", 0))
        << probed.outcome;
    EXPECT_TRUE(Contains(probed.outcome, fake)) << probed.outcome;
    EXPECT_FALSE(Maps(probed, backend.library_stem));
  }
}

}  // namespace
}  // namespace brixa::querylib::testing
