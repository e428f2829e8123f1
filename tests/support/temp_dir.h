// A fresh folder for one test, removed with everything in it at the end:
// when the object goes, or, for one that lives until the process ends by
// exit(), at exit. Its name is short (a hash of the test's or suite's name
// and a random part), so that socket paths inside fit under a long TMPDIR.
#ifndef BRIXA_TESTS_SUPPORT_TEMP_DIR_H_
#define BRIXA_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace brixa::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a name by the platform's separator.
  std::string File(const std::string& name) const;
  // Writes bytes to a file of the folder and answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Ends the process at once with `code` (std::_Exit: no destructors, no
// exit handlers) after removing the TempDirs that this process made: for a
// death test's child, which on Windows runs the test's set-up, and so makes
// folders, of its own.
[[noreturn]] void ExitRemovingTempDirs(int code);

// The whole content of a file as bytes; empty if it cannot be read.
std::string ReadBytes(const std::string& path);

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_TEMP_DIR_H_
