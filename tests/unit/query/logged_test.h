// A fixture for code that logs: a fresh logger at level 0 in a temporary
// host folder, writing to recording host objects.
#ifndef BRIXA_TESTS_UNIT_QUERY_LOGGED_TEST_H_
#define BRIXA_TESTS_UNIT_QUERY_LOGGED_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/harness/host_objects.h"
#include "platform/platform.h"
#include "support/folder_env.h"
#include "support/temp_dir.h"

namespace brixa::testing {

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The texts of the log lines at `level` so far.
  std::vector<std::string> LogTexts(int32_t level) const;

  TempDir folder_;
  FolderEnv env_{folder_.path()};
  ScopedEnv scoped_env_{&env_};
  host::HostObjects host_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_UNIT_QUERY_LOGGED_TEST_H_
