// What the database layer's tests share: an Env that places the host's
// folder and the Oracle client where the test wants them and records what the
// code under test looks at, and a fixture that hosts the logger and loads the
// scripted query library afresh for each test.
#ifndef BRIXA_TESTS_UNIT_DB_DB_TEST_H_
#define BRIXA_TESTS_UNIT_DB_DB_TEST_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/harness/host_objects.h"
#include "platform/platform.h"
#include "scripted_query_library_client.h"
#include "support/folder_env.h"
#include "support/temp_dir.h"

namespace brixa::testing {

class DbEnv : public FolderEnv {
 public:
  explicit DbEnv(std::string folder);

  // ORACLE_HOME as the test sets it: none at first, a fixed text, the
  // machine's real setting, or settings that cannot be opened.
  void SetOracleHome(std::optional<std::string> home);
  void UseMachineOracleHome();
  void MakeOracleSettingsUnavailable();

  std::vector<std::string> ExistenceChecks() const;
  std::vector<std::pair<std::string, std::string>> Copies() const;
  // The names the code under test loaded libraries by, in order.
  std::vector<std::string> Loads() const;
  int oracle_home_reads() const { return oracle_home_reads_.load(); }

  SettingRead ReadOracleHome(std::string* value, std::size_t max_bytes) override;
  bool FileExists(const std::string& path) override;
  bool CopyFileTo(const std::string& from, const std::string& to) override;
  void* LoadSharedLibrary(const std::string& name, std::string* error) override;

 private:
  mutable std::mutex mutex_;
  bool machine_oracle_home_ = false;
  bool oracle_settings_unavailable_ = false;
  std::optional<std::string> oracle_home_;
  std::vector<std::string> existence_checks_;
  std::vector<std::pair<std::string, std::string>> copies_;
  std::vector<std::string> loads_;
  std::atomic<int> oracle_home_reads_{0};
};

// Each test starts with a fresh logger at level 0 writing to recording host
// objects, no CQrySQL instance or binding, budgets without limits and a pool
// of one, and a reset scripted library; at the end the library must have
// seen no fault and got back every text.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static host::HostObjects::Settings HostSettings();
  // The texts of the log lines at `level` so far.
  std::vector<std::string> LogTexts(int32_t level) const;
  // Starts recording log lines afresh.
  void ClearLog() { host_.Clear(); }

  TempDir folder_;
  DbEnv env_{folder_.path()};
  ScopedEnv scoped_env_{&env_};
  host::HostObjects host_{HostSettings()};
  ScriptedQueryLibrary library_;
};

// Runs `body(i)` for i = 0 .. count - 1, each on its own thread, all
// released at once.
void RunTogether(int count, const std::function<void(int)>& body);

// The exit status of std::exit(-1) as the parent sees it.
#ifdef _WIN32
constexpr int kExitStatusMinusOne = -1;
#else
constexpr int kExitStatusMinusOne = 255;
#endif

// The level of qzWriteError's lines.
constexpr int32_t kErrorLevel = 3;

// From now on, the log lines that reach the fixture's host objects are also
// printed on standard error, as hex digits so that GBK bytes survive every
// regex engine: for death tests, whose child's host objects the parent cannot
// read. LogLinePattern(level, text) matches the printed line of `text` at
// that level.
void PrintLogLinesOnStandardError();
std::string LogLinePattern(int32_t level, const std::string& text);

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_UNIT_DB_DB_TEST_H_
