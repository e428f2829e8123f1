/*
 * Drives the scripted query library through function pointers looked up by name at run time. The
 * constructor loads the library, fills the pointers and resets the library's state; the other
 * methods forward to them and turn C results into strings, vectors and optionals. They call the
 * pointers unchecked, so loaded() must be true first. Scripts, calls and faults live in the
 * library, so two objects on the same loaded library share them, and making the second wipes what
 * the first set up.
 */
#include "scripted_query_library_client.h"

#include "platform/platform.h"
#include "support/programs.h"

namespace brixa::testing {
namespace {

std::string ScriptedPath(const char* file_name) {
  return OutputDirectory() + kPathSeparator + BRIXA_SCRIPTED_FOLDER + kPathSeparator + file_name;
}

}  // namespace

std::string ScriptedQueryLibrary::CompletePath() { return ScriptedPath(BRIXA_SCRIPTED_COMPLETE); }

std::string ScriptedQueryLibrary::WithoutReLinkDbPath() { return ScriptedPath(BRIXA_SCRIPTED_WITHOUT_RELINK); }

std::string ScriptedQueryLibrary::WithoutSetLimitsPath() { return ScriptedPath(BRIXA_SCRIPTED_WITHOUT_LIMITS); }

// The platform's own Env: the tests' Env wrappers count what the code under
// test loads, not what the test loads.
ScriptedQueryLibrary::ScriptedQueryLibrary(const std::string& path)
    : handle_(Env::Default()->LoadSharedLibrary(path, nullptr)) {
  // Every pointer then keeps its null initializer, so loaded() answers false.
  if (handle_ == nullptr) return;
  script_ = Find(script_, "fakeqry_script");
  call_ = Find(call_, "fakeqry_call");
  fault_count_ = Find(fault_count_, "fakeqry_fault_count");
  fault_ = Find(fault_, "fakeqry_fault");
  outstanding_ = Find(outstanding_, "fakeqry_outstanding");
  block_fetch_ = Find(block_fetch_, "fakeqry_block_fetch");
  hold_statement_ = Find(hold_statement_, "fakeqry_hold_statement");
  inside_ = Find(inside_, "fakeqry_inside");
  most_inside_ = Find(most_inside_, "fakeqry_most_inside");
  limits_ = Find(limits_, "fakeqry_limits");
  reset_ = Find(reset_, "fakeqry_reset");
  reuse_answers_ = Find(reuse_answers_, "fakeqry_reuse_answers");
  // With a symbol missing, reset_ itself may be null, so nothing is called.
  if (loaded()) reset_();
}

bool ScriptedQueryLibrary::loaded() const {
  return script_ && call_ && fault_count_ && fault_ && outstanding_ && block_fetch_ && hold_statement_ && inside_ &&
         most_inside_ && limits_ && reset_ && reuse_answers_;
}

// The unnamed argument's value is ignored; its type alone sets Fn, so each pointer keeps its
// declared signature.
template <typename Fn>
Fn ScriptedQueryLibrary::Find(Fn, const char* name) const {
  return reinterpret_cast<Fn>(Env::Default()->FindSymbol(handle_, name));
}

void ScriptedQueryLibrary::Reset() const { reset_(); }

void ScriptedQueryLibrary::Script(const std::string& entry, int32_t code, const char* text) const {
  script_(entry.c_str(), code, text);
}

std::vector<FakeCall> ScriptedQueryLibrary::Calls() const {
  std::vector<FakeCall> calls;
  FakeQryCall call;
  // With two calls recorded, indexes 0 and 1 answer 0 and index 2 answers -1, which ends the loop.
  for (int32_t i = 0; call_(i, &call) == 0; ++i) {
    // Copying the texts into strings lets the result outlive a reset; the pointer stays a bare
    // address, fit for comparing.
    calls.push_back({call.entry, call.context, call.text, call.pointer, call.result, call.area_size});
  }
  return calls;
}

std::vector<std::string> ScriptedQueryLibrary::Entries() const {
  std::vector<std::string> entries;
  for (const FakeCall& call : Calls()) entries.push_back(call.entry);
  return entries;
}

std::vector<std::string> ScriptedQueryLibrary::Faults() const {
  std::vector<std::string> faults;
  for (int32_t i = 0; i < fault_count_(); ++i) faults.push_back(fault_(i));
  return faults;
}

int32_t ScriptedQueryLibrary::Outstanding() const { return outstanding_(); }

void ScriptedQueryLibrary::BlockFetch(bool on) const { block_fetch_(on ? 1 : 0); }

void ScriptedQueryLibrary::HoldStatement(const std::string& sql) const {
  hold_statement_(sql.empty() ? nullptr : sql.c_str());
}

int32_t ScriptedQueryLibrary::Inside() const { return inside_(); }

int32_t ScriptedQueryLibrary::MostInside() const { return most_inside_(); }

std::optional<FakeQryLimits> ScriptedQueryLibrary::Limits(int32_t context) const {
  FakeQryLimits limits{};
  // Keeps a context that was never given limits apart from one given zeros.
  if (limits_(context, &limits) != 0) return std::nullopt;
  return limits;
}

void ScriptedQueryLibrary::ReuseAnswers(bool on) const { reuse_answers_(on ? 1 : 0); }

}  // namespace brixa::testing
