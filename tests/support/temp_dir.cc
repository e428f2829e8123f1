#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

namespace brixa::testing {
namespace fs = std::filesystem;

namespace {

// FNV-1a of the running test's full name: the same test gets the same
// short stem, so a folder left behind names its test (scripts/test lists
// them), while the path stays short enough for a Unix socket inside it
// (107 bytes) under a long TMPDIR.
std::string TestStem() {
  const ::testing::UnitTest* tests = ::testing::UnitTest::GetInstance();
  const auto* info = tests->current_test_info();
  const auto* suite = tests->current_test_suite();
  const std::string name = info != nullptr    ? std::string(info->test_suite_name()) + "." + info->name()
                           : suite != nullptr ? std::string(suite->name())
                                              : std::string("main");
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char stem[9];
  std::snprintf(stem, sizeof stem, "%08x", static_cast<unsigned>(hash));
  return stem;
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

void RemoveFolder(const std::string& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

// The folders of the TempDirs that live, each with the process that made it.
// A process that ends by exit() without destroying its TempDirs (a singleton
// that lives for the process, a suite's folder kept for later suites, a death
// test's child that the code under test ends) removes the ones it made at
// exit; a child made by fork leaves its parent's alone. Never destroyed: the
// handler runs after static destructors may have run.
struct LiveFolders {
  std::mutex mutex;
  std::map<std::string, int> makers;
};

LiveFolders& Live() {
  static LiveFolders* live = new LiveFolders;
  return *live;
}

void RemoveFoldersLeftAtExit() {
  LiveFolders& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  std::error_code ignored;
  // A folder that is the current one cannot be removed everywhere.
  fs::current_path(fs::temp_directory_path(ignored), ignored);
  for (const auto& [path, maker] : live.makers) {
    if (maker == ProcessId()) RemoveFolder(path);
  }
  live.makers.clear();
}

void Track(const std::string& path) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(RemoveFoldersLeftAtExit); });
  LiveFolders& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.makers[path] = ProcessId();
}

void Untrack(const std::string& path) {
  LiveFolders& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.makers.erase(path);
}

}  // namespace

// "brixa-HASH-RANDOM": created exclusively, so no other test, thread or
// process gets the same folder.
TempDir::TempDir() {
  static std::atomic<uint32_t> counter{0};
  std::random_device random;
  const std::string stem = "brixa-" + TestStem() + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[9];
    std::snprintf(unique, sizeof unique, "%08x", static_cast<unsigned>(random() ^ counter++));
    const fs::path dir = fs::temp_directory_path() / (stem + unique);
    std::error_code error;
    if (fs::create_directory(dir, error)) {
      path_ = dir.string();
      Track(path_);
      return;
    }
  }
  ADD_FAILURE() << "no new temporary folder could be made in " << fs::temp_directory_path();
}

void ExitRemovingTempDirs(int code) {
  RemoveFoldersLeftAtExit();
  std::_Exit(code);
}

TempDir::~TempDir() {
  Untrack(path_);
  RemoveFolder(path_);
}

std::string TempDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string file = File(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return file;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace brixa::testing
