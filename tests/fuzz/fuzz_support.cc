/*
 * Gives the fuzz targets one host and one scripted query library per process, both built on first
 * use and never deleted. Asking for the library gets the host first, so the folder and the host
 * objects exist before the library is loaded. Calls to the library go through functions looked up
 * by name in handle_, and a failed step or check ends in Fail, which aborts.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brixa/host_interfaces.h"
#include "db/imp_procs.h"
#include "host/harness/host_objects.h"
#include "log/log.h"
#include "platform/platform.h"
#include "scripted_query_library.h"
#include "support/folder_env.h"

namespace brixa::fuzz {
namespace {

constexpr char kLevelZeroConfig[] =
    "<if-config><log><loglevel>0</loglevel><peropen>0</peropen><testpath></testpath></log></if-config>";

std::string MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brixa-fuzz-XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern holds the real folder name when it is
  // returned.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder in $TMPDIR");
  return pattern;
}

// Process-wide, never destroyed: the plug-in's code keeps pointers to them.
host::HostObjects* g_host = nullptr;

template <typename Fn>
Fn Control(void* handle, const char* name) {
  void* address = Env::Default()->FindSymbol(handle, name);
  if (address == nullptr) Fail(std::string("the scripted query library lacks ") + name);
  return reinterpret_cast<Fn>(address);
}

}  // namespace

void Fail(std::string_view what) {
  // The view need not end in a NUL, so its length is passed as the precision.
  std::fprintf(stderr, "\n*** property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

FuzzHost& FuzzHost::Get() {
  static FuzzHost* host = new FuzzHost;
  return *host;
}

FuzzHost::FuzzHost() : folder_(MakeFolder()) {
  // The handler below captures nothing, so it needs a copy with static storage. The copy is made
  // before atexit is called and is therefore destroyed after the handler has used it.
  static const std::string folder = folder_;
  std::atexit([] { std::filesystem::remove_all(folder); });
  std::ofstream(ConfigPath(), std::ios::binary) << kLevelZeroConfig;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("cannot silence standard output");
  // scoped_env is given the address of env, so env is made first and, as statics are destroyed in
  // reverse order, goes last.
  static testing::FolderEnv env(folder_);
  static ScopedEnv scoped_env(&env);
  g_host = new host::HostObjects();
  SetHostObjects(static_cast<IKnown*>(g_host->root()), static_cast<HostContext*>(g_host->context()));
}

std::string FuzzHost::ConfigPath() const { return folder_ + "/if-config.xml"; }

void FuzzHost::Clear() { g_host->Clear(); }

FuzzQueryLibrary& FuzzQueryLibrary::Get() {
  FuzzHost::Get();
  static FuzzQueryLibrary* library = new FuzzQueryLibrary;
  return *library;
}

FuzzQueryLibrary::FuzzQueryLibrary()
    : handle_(Env::Default()->LoadSharedLibrary(BRIXA_FUZZ_SCRIPTED_LIBRARY, nullptr)) {
  if (handle_ == nullptr) Fail("cannot load " BRIXA_FUZZ_SCRIPTED_LIBRARY);
  SetQueryLibraryNameForTesting(BRIXA_FUZZ_SCRIPTED_LIBRARY);
}

void FuzzQueryLibrary::Reset() const { Control<decltype(&fakeqry_reset)>(handle_, "fakeqry_reset")(); }

void FuzzQueryLibrary::Script(const std::string& answer) const {
  Control<decltype(&fakeqry_script)>(handle_, "fakeqry_script")("fetchSql", 0, answer.c_str());
}

int32_t FuzzQueryLibrary::Statements() const {
  auto call = Control<decltype(&fakeqry_call)>(handle_, "fakeqry_call");
  int32_t statements = 0;
  FakeQryCall record;
  // A nonzero result ends the walk. Calls to other entries are passed over: fetchSql, another
  // entry, fetchSql counts as 2.
  for (int32_t index = 0; call(index, &record) == 0; ++index) {
    if (std::string_view(record.entry) == "fetchSql") ++statements;
  }
  return statements;
}

void FuzzQueryLibrary::CheckClean() const {
  auto faults = Control<decltype(&fakeqry_fault_count)>(handle_, "fakeqry_fault_count");
  auto fault = Control<decltype(&fakeqry_fault)>(handle_, "fakeqry_fault");
  // Prints the first fault only, and asks for it only when the count is not zero.
  if (faults() != 0) Fail(std::string("the query library saw: ") + fault(0));
  if (Control<decltype(&fakeqry_outstanding)>(handle_, "fakeqry_outstanding")() != 0) {
    Fail("a text of the query library was not released");
  }
}

}  // namespace brixa::fuzz
