/*
 * Checks what GetOracleHome() returns and logs for a value that is present, as long as allowed,
 * too long, missing or unreadable. The value cases go through the platform's real reading code: a
 * helper object puts the setting in place for the test and takes it away afterwards. The
 * unreadable case is simulated by the test environment instead.
 */
#include "db/oracle_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db_test.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::DbTest;
using ::testing::ElementsAre;

// Sets or removes ORACLE_HOME in the machine-wide settings for the life of
// the object: the registry on Windows, the environment file elsewhere.
class MachineOracleHome {
 public:
  explicit MachineOracleHome(const std::optional<std::string>& value) {
#ifdef _WIN32
    Run(value ? "reg add " + Key() + " /v ORACLE_HOME /d " + *value + " /f" : DeleteCommand());
#else
    // The file keeps a PATH line in each case, so the reader has to find ORACLE_HOME among other
    // entries, and a missing value still means a file that can be read.
    SetMachineEnvironmentFileForTesting(
        file_.Write("environment", "PATH=/usr/bin\n" + (value ? "ORACLE_HOME=" + *value + "\n" : "")));
#endif
  }
  ~MachineOracleHome() {
#ifdef _WIN32
    Run(DeleteCommand());
#else
    // Runs before file_ is destroyed, so the reader never points at a deleted temporary file.
    SetMachineEnvironmentFileForTesting("/etc/environment");
#endif
  }

 private:
#ifdef _WIN32
  static std::string Key() { return "\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\""; }
  static std::string DeleteCommand() { return "reg delete " + Key() + " /v ORACLE_HOME /f"; }
  static void Run(const std::string& command) {
    char output[256] = {};
    // ASSERT_EQ needs a function that returns void, which a constructor or destructor is not,
    // hence this helper. A failure leaves only Run().
    ASSERT_EQ(Env::Default()->RunCommand(command, output, sizeof output), 1) << output;
  }
#else
  testing::TempDir file_;
#endif
};

struct OracleHomeCase {
  const char* label;
  std::optional<std::string> value;
  std::string home;
  std::string log;
};

class GetOracleHomeTest : public DbTest, public ::testing::WithParamInterface<OracleHomeCase> {};

TEST_P(GetOracleHomeTest, ReturnsTheValueAndLogsIt) {
  // Without this the test environment would answer "missing" by itself and the setting written
  // below would never be read.
  env_.UseMachineOracleHome();
  MachineOracleHome setting(GetParam().value);
  EXPECT_EQ(GetOracleHome(), GetParam().home);
  EXPECT_THAT(LogTexts(0), ElementsAre(GetParam().log));
}

// Exactly at the limit, so it is returned whole. The "TooLong" case adds one byte and is then
// treated as not configured, not cut short.
const std::string kLongest(kOracleHomeMaxBytes, 'h');

INSTANTIATE_TEST_SUITE_P(Values, GetOracleHomeTest,
                         ::testing::Values(OracleHomeCase{"Configured", "oracle_client", "oracle_client",
                                                          "ORACLE_HOME环境变量=oracle_client"},
                                           OracleHomeCase{"LongestThatFits", kLongest, kLongest,
                                                          "ORACLE_HOME环境变量=" + kLongest},
                                           OracleHomeCase{"TooLong", kLongest + "h", "", "未配置ORACLE_HOME环境变量"},
                                           OracleHomeCase{"Missing", std::nullopt, "", "未配置ORACLE_HOME环境变量"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Settings that cannot be opened (a registry key without read access) are
// not reported as a missing value: the text is empty and nothing is logged.
TEST_F(DbTest, OracleSettingsThatCannotBeOpenedGiveEmptyWithoutALogLine) {
  env_.MakeOracleSettingsUnavailable();
  EXPECT_EQ(GetOracleHome(), "");
  EXPECT_THAT(LogTexts(0), ::testing::IsEmpty());
}

}  // namespace
}  // namespace brixa
