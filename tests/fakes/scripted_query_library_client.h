// The scripted query library as a test drives it: scripts its answers and
// reads back the calls it received and the faults it saw.
#ifndef BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_CLIENT_H_
#define BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scripted_query_library.h"

namespace brixa::testing {

struct FakeCall {
  std::string entry;
  int32_t context;
  std::string text;
  const void* pointer;
  int32_t result;
  int32_t area_size;
};

class ScriptedQueryLibrary {
 public:
  // The complete library, the one that lacks reLinkDb and the one that lacks
  // setLimits, by full path.
  static std::string CompletePath();
  static std::string WithoutReLinkDbPath();
  static std::string WithoutSetLimitsPath();

  // Loads the library at `path` (the platform's usual rules return the one
  // already loaded) and resets its state. Loading the complete library
  // before the code under test runs makes the query library's load by bare
  // name find it.
  explicit ScriptedQueryLibrary(const std::string& path = CompletePath());

  // All control functions were found.
  bool loaded() const;
  void* handle() const { return handle_; }

  void Reset() const;
  void Script(const std::string& entry, int32_t code, const char* text = nullptr) const;
  std::vector<FakeCall> Calls() const;
  // The names of the entry points called, in order.
  std::vector<std::string> Entries() const;
  std::vector<std::string> Faults() const;
  int32_t Outstanding() const;
  void BlockFetch(bool on) const;
  // Holds fetchSql of `sql` inside the library; an empty text lifts the hold.
  void HoldStatement(const std::string& sql) const;
  int32_t Inside() const;
  int32_t MostInside() const;
  // The limits setLimits gave `context`, or nothing when it gave none.
  std::optional<FakeQryLimits> Limits(int32_t context) const;
  // Reuse mode on or off (see scripted_query_library.h).
  void ReuseAnswers(bool on) const;

 private:
  template <typename Fn>
  Fn Find(Fn, const char* name) const;

  void* handle_ = nullptr;
  decltype(&fakeqry_reset) reset_ = nullptr;
  decltype(&fakeqry_script) script_ = nullptr;
  decltype(&fakeqry_call) call_ = nullptr;
  decltype(&fakeqry_fault_count) fault_count_ = nullptr;
  decltype(&fakeqry_fault) fault_ = nullptr;
  decltype(&fakeqry_outstanding) outstanding_ = nullptr;
  decltype(&fakeqry_block_fetch) block_fetch_ = nullptr;
  decltype(&fakeqry_hold_statement) hold_statement_ = nullptr;
  decltype(&fakeqry_inside) inside_ = nullptr;
  decltype(&fakeqry_most_inside) most_inside_ = nullptr;
  decltype(&fakeqry_limits) limits_ = nullptr;
  decltype(&fakeqry_reuse_answers) reuse_answers_ = nullptr;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_CLIENT_H_
