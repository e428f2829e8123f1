/*
 * Arranges the process-wide state a hosted plug-in reads, PATH and the current folder, and puts it
 * back at the end.
 */
#include "support/host_folder.h"

#include <gtest/gtest.h>

#include "process/process.h"

namespace brixa::testing {

std::string HostConfig(const std::string& dbname, const std::string& username, const std::string& password,
                       const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<if-config>\n<log><loglevel>0</loglevel></log>\n<db>"
         "<dbname>" + dbname + "</dbname><username>" + username + "</username><password>" + password +
         "</password><encryptkey>" + key + "</encryptkey></db>\n</if-config>\n";
}

HostFolder::HostFolder(const std::string& config, const std::string& version_line) {
  if (!config.empty()) dir_.Write("if-config.xml", config);
  if (version_line.empty()) {
    sqlplus_.RemoveSqlplus();
  } else {
    sqlplus_.ShowBanner(version_line);
  }
  EXPECT_TRUE(ChangeDirectory(dir_.path())) << dir_.path();
}

// Runs before the members are destroyed, so the process has left the folder when dir_ deletes it;
// Windows refuses to delete a current folder.
HostFolder::~HostFolder() { ChangeDirectory(OutputDirectory()); }

}  // namespace brixa::testing
