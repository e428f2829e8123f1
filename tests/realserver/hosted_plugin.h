// The plug-in hosted as the real host hosts it, for the real-server cases of
// both builds: a host folder with if-config.xml and a sqlplus stand-in, and
// a suite fixture whose host objects and plug-in live for the process (the
// plug-in bootstraps once per process and keeps the host objects it found).
#ifndef BRIXA_TESTS_REALSERVER_HOSTED_PLUGIN_H_
#define BRIXA_TESTS_REALSERVER_HOSTED_PLUGIN_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "support/host_folder.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::testing {

std::string InstantQuery(const std::string& statement);

// The database brixa of the server on 127.0.0.1:`port` through psqlODBC's
// ANSI driver, which passes the GBK bytes (the session converts them).
std::string PostgresOdbcDbname(const std::string& port);

// The host's folder (the current folder while it lives): an if-config.xml
// at log level 0 for the configured account (kReader) of `dbname` with
// `password` in plain text, and a sqlplus stand-in for the Oracle client of
// the version that v$instance gives, first on PATH.
std::unique_ptr<HostFolder> RealServerFolder(const std::string& dbname, const std::string& password);

// Derived suites call Bootstrap from their SetUpTestSuite; the folder goes
// with the suite, the host objects and the plug-in stay for the process.
class HostedPluginSuite : public ::testing::Test {
 protected:
  // Makes the folder, changes to it, loads and starts the plug-in and sends
  // the first request, the instant query `first_statement`; keeps its reply
  // and the log texts of the bootstrap.
  static void Bootstrap(const std::string& dbname, const std::string& password,
                        const std::string& first_statement);
  static void TearDownTestSuite();
  // Empties the host's log; fails the case when the bootstrap did not run.
  void ClearHostLog() const;

  static std::string Call(const std::string& request);
  static std::vector<std::string> LogTexts();

  static HostFolder* folder_;
  static host::HostObjects* host_;
  static host::PluginHost* plugin_;
  static std::string* first_reply_;
  static std::vector<std::string>* bootstrap_log_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_REALSERVER_HOSTED_PLUGIN_H_
