// What the fuzz targets share: a host for code that logs, the scripted query
// library in place of the database, and the way a target reports a broken
// property.
#ifndef BRIXA_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define BRIXA_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brixa::fuzz {

// Prints `what` and aborts: libFuzzer reports the input as a crash.
[[noreturn]] void Fail(std::string_view what);

// The input of one run as a byte string.
inline std::string Bytes(const uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The host as the plug-in's code meets it, made on first use for the whole
// process: a fresh current folder below $TMPDIR holding an if-config.xml at
// level 0 (a target may write another), recording host objects attached as
// the plug-in's, and standard output sent to /dev/null (the logger writes
// there when it cannot read its file). The folder is removed at exit.
class FuzzHost {
 public:
  static FuzzHost& Get();
  const std::string& folder() const { return folder_; }
  std::string ConfigPath() const;
  // Forgets what the host objects recorded, so a long run keeps no history.
  void Clear();

 private:
  FuzzHost();
  std::string folder_;
};

// The scripted query library, bound as the query library of CQrySQL; made on
// first use for the whole process, after FuzzHost.
class FuzzQueryLibrary {
 public:
  static FuzzQueryLibrary& Get();
  // Forgets the calls and scripts of the previous run.
  void Reset() const;
  // Queues the answer of the next statement that has no answer yet.
  void Script(const std::string& answer) const;
  int32_t Statements() const;
  // Fails unless every text handed out came back once and no call misused
  // the library.
  void CheckClean() const;

 private:
  FuzzQueryLibrary();
  void* handle_;
};

}  // namespace brixa::fuzz

#endif  // BRIXA_TESTS_FUZZ_FUZZ_SUPPORT_H_
