/*
 * Gives the database tests an environment that records what the code under test asks for, and a
 * fixture that resets process-wide state around each test. The environment's overrides note file
 * checks, copies and loads under a mutex and pass them on to the wrapper, while the Oracle home
 * can be answered from values set by the test. The fixture checks the scripted library's books
 * before it detaches the host objects. For death tests, a process-wide switch makes the submit
 * callback print lines in the same hex form that the pattern builder produces.
 */
#include "db_test.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <thread>

#include "db/db_settings.h"
#include "db/imp_procs.h"
#include "db/qry_sql.h"
#include "log/log.h"

namespace brixa::testing {
namespace {

// Nothing here sets it back to false. The death tests switch it on inside the statement that runs
// in the child process, so the parent's copy stays off.
std::atomic<bool> g_print_log_lines{false};

// Bytes are read as unsigned char so that the shift gives 0 to 15 even for bytes from 0x80 up; "A"
// (0x41) becomes "41".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

}  // namespace

DbEnv::DbEnv(std::string folder) : FolderEnv(std::move(folder)) {}

// Also ends the use of the machine's setting, so the later of the two calls wins. With nullopt a
// read reports a missing value, while an empty string is reported as found.
void DbEnv::SetOracleHome(std::optional<std::string> home) {
  std::lock_guard<std::mutex> guard(mutex_);
  machine_oracle_home_ = false;
  oracle_home_ = std::move(home);
}

void DbEnv::UseMachineOracleHome() {
  std::lock_guard<std::mutex> guard(mutex_);
  machine_oracle_home_ = true;
}

void DbEnv::MakeOracleSettingsUnavailable() {
  std::lock_guard<std::mutex> guard(mutex_);
  oracle_settings_unavailable_ = true;
}

std::vector<std::string> DbEnv::ExistenceChecks() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return existence_checks_;
}

std::vector<std::pair<std::string, std::string>> DbEnv::Copies() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return copies_;
}

SettingRead DbEnv::ReadOracleHome(std::string* value, std::size_t max_bytes) {
  // Counted before any branch, so reads that end as unavailable or missing count too.
  ++oracle_home_reads_;
  std::lock_guard<std::mutex> guard(mutex_);
  // Unavailable settings win over the machine's value, which wins over the fixed text; setting a
  // text later does not make the settings available again.
  if (oracle_settings_unavailable_) return SettingRead::kUnavailable;
  if (machine_oracle_home_) return EnvWrapper::ReadOracleHome(value, max_bytes);
  if (!oracle_home_) return SettingRead::kMissing;
  *value = *oracle_home_;
  return SettingRead::kFound;
}

bool DbEnv::FileExists(const std::string& path) {
  {
    // The path is recorded whether or not the file exists, and the lock is released before the
    // real check runs.
    std::lock_guard<std::mutex> guard(mutex_);
    existence_checks_.push_back(path);
  }
  return EnvWrapper::FileExists(path);
}

bool DbEnv::CopyFileTo(const std::string& from, const std::string& to) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    copies_.emplace_back(from, to);
  }
  return EnvWrapper::CopyFileTo(from, to);
}

std::vector<std::string> DbEnv::Loads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return loads_;
}

void* DbEnv::LoadSharedLibrary(const std::string& name, std::string* error) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loads_.push_back(name);
  }
  return EnvWrapper::LoadSharedLibrary(name, error);
}

host::HostObjects::Settings DbTest::HostSettings() {
  host::HostObjects::Settings settings;
  settings.on_submit = [](const host::LogLine& line) {
    if (g_print_log_lines) std::fprintf(stderr, "log %d %s end\n", static_cast<int>(line.level), Hex(line.text).c_str());
  };
  return settings;
}

void DbTest::SetUp() {
  folder_.Write("if-config.xml",
                "<if-config><log><loglevel>0</loglevel><peropen>0</peropen><testpath></testpath></log></if-config>");
  CQZLog::ResetForTesting();
  SetHostObjects(static_cast<IKnown*>(host_.root()), static_cast<HostContext*>(host_.context()));
  CQrySQL::ResetForTesting();
  DbSettings::GetInstance().budgets = DbBudgets();
  // A fatal failure in SetUp keeps the test body from running, so no test works against a library
  // that did not load.
  ASSERT_TRUE(library_.loaded()) << ScriptedQueryLibrary::CompletePath();
}

void DbTest::TearDown() {
  // The books are checked first, before the resets below can change what the test left behind.
  EXPECT_THAT(library_.Faults(), ::testing::IsEmpty());
  EXPECT_EQ(library_.Outstanding(), 0);
  CQrySQL::ResetForTesting();
  SetQueryLibraryNameForTesting(kQueryLibraryName);
  // host_ is destroyed only after TearDown, so its objects are withdrawn here while they still
  // exist.
  SetHostObjects(nullptr, nullptr);
  CQZLog::ResetForTesting();
}

std::vector<std::string> DbTest::LogTexts(int32_t level) const {
  std::vector<std::string> texts;
  for (const host::LogLine& line : host_.log_lines()) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

void RunTogether(int count, const std::function<void(int)>& body) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop goes on changing it; the other captures are
    // references, which stay valid because the threads are joined before the return.
    threads.emplace_back([&, i] {
      // Each thread counts itself in and then yields until the count is 0. With 16 threads, the
      // one that takes it from 1 to 0 lets the rest go, so the bodies overlap as much as possible.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void PrintLogLinesOnStandardError() { g_print_log_lines = true; }

// Level 3 and "A" give "log 3 41 end". The closing word keeps the pattern from matching a longer
// text that merely begins the same way.
std::string LogLinePattern(int32_t level, const std::string& text) {
  return "log " + std::to_string(level) + " " + Hex(text) + " end";
}

}  // namespace brixa::testing
