// The host's folder as the tests of the hosted plug-in make it: the current
// folder while it lives, with an if-config.xml, and a sqlplus stand-in for
// the Oracle client first on PATH.
#ifndef BRIXA_TESTS_SUPPORT_HOST_FOLDER_H_
#define BRIXA_TESTS_SUPPORT_HOST_FOLDER_H_

#include <string>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::testing {

// An if-config.xml at log level 0 with one account; `password` is written
// as given (plain text, or a stored form).
std::string HostConfig(const std::string& dbname, const std::string& username, const std::string& password,
                       const std::string& key);

// A fresh folder holding `config` as its if-config.xml (none when it is
// empty), made the current folder until the object goes, when the current
// folder is the output folder again. The sqlplus first on PATH prints
// `version_line`; without one, PATH holds an empty folder alone.
class HostFolder {
 public:
  HostFolder(const std::string& config, const std::string& version_line);
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  SqlplusOnPath sqlplus_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_HOST_FOLDER_H_
