// Envs for tests of code that finds its files through the host's current
// folder: if-config.xml, the log files. Tests derive from them to fake more.
#ifndef BRIXA_TESTS_SUPPORT_FOLDER_ENV_H_
#define BRIXA_TESTS_SUPPORT_FOLDER_ENV_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace brixa::testing {

// The host's current folder is `folder`; everything else is the system's.
class FolderEnv : public EnvWrapper {
 public:
  explicit FolderEnv(std::string folder) : EnvWrapper(Env::Default()), folder_(std::move(folder)) {}
  std::string CurrentDirectory() override { return folder_; }

 private:
  const std::string folder_;
};

// A FolderEnv whose millisecond tick count moves only when the test advances
// it; safe to read from any thread.
class ManualClockEnv : public FolderEnv {
 public:
  ManualClockEnv(std::string folder, uint32_t start) : FolderEnv(std::move(folder)), now_(start) {}
  uint32_t TickCount() override { return now_.load(); }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_FOLDER_ENV_H_
