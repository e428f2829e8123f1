// The scripted query library: the 13 entry points of the query library and
// setLimits, answering from scripts and recording every call (see the
// header). One state per process, guarded by one mutex that each call holds
// only briefly, so that calls of several threads can overlap and the overlap
// shows.
#include "scripted_query_library.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "brixa/query_library.h"

namespace {

// One scripted reply: code becomes the entry's return value, which for connectDb is the new
// context. A missing text differs from an empty one: fetchSql then hands out a null pointer
// instead of an empty string.
struct Answer {
  int32_t code;
  std::optional<std::string> text;
};

// One recorded call. text holds the statement of fetchSql or the joined arguments of connectDb;
// pointer is the text that fetchSql handed out or deleteP was given. context and area_size are 0
// where the entry takes none.
struct Call {
  std::string entry;
  int32_t context;
  std::string text;
  const void* pointer;
  int32_t result;
  int32_t area_size;
};

// Yields inside the library on each call, so that a second thread that is not
// kept out gets in while the first is still there.
constexpr int kYieldsInside = 20;

struct State {
  // Guards the members below and is not recursive, so helpers that lock it, such as Fault, Record
  // and NextAnswer, must be called only after the caller's own guard is gone.
  std::mutex mutex;
  std::condition_variable fetch_unblocked;
  bool fetch_blocked = false;
  std::optional<std::string> held_statement;
  std::map<std::string, std::deque<Answer>> scripts;
  std::deque<Call> calls;  // a deque, so recorded texts never move
  std::deque<std::string> faults;
  std::map<char*, int32_t> outstanding;  // the texts handed out, by the context that did
  std::set<int32_t> released;
  std::map<int32_t, int32_t> inside_by_context;
  std::map<int32_t, FakeQryLimits> limits;
  int32_t most_inside = 0;
  // Starts at 1, which leaves 0 free for ContextOfText to mean that no context owns the text.
  int32_t next_context = 1;
  bool reuse_answers = false;
  std::map<int32_t, std::string> buffers;  // reuse mode: each context's one answer buffer
};

// Never destroyed: a host thread may still call in while the process ends.
State& S() {
  static State* state = new State;
  return *state;
}

// Changed under the mutex so that most_inside gets a consistent maximum, but atomic so that
// fakeqry_inside can read it without locking.
std::atomic<int32_t> g_inside{0};

void Fault(const std::string& what) {
  std::lock_guard<std::mutex> guard(S().mutex);
  S().faults.push_back(what);
}

void Record(Call call) {
  std::lock_guard<std::mutex> guard(S().mutex);
  S().calls.push_back(std::move(call));
}

// Takes the oldest scripted answer of the entry, whatever context asks; with several threads,
// their order of arrival decides who gets which. Nullopt when no answer is left, and the caller
// then applies its own default.
std::optional<Answer> NextAnswer(const std::string& entry) {
  std::lock_guard<std::mutex> guard(S().mutex);
  std::deque<Answer>& queue = S().scripts[entry];
  if (queue.empty()) return std::nullopt;
  Answer answer = queue.front();
  queue.pop_front();
  return answer;
}

int32_t FreshContext() {
  std::lock_guard<std::mutex> guard(S().mutex);
  return S().next_context++;
}

void CheckNotReleased(const char* entry, int32_t context) {
  bool released;
  {
    std::lock_guard<std::mutex> guard(S().mutex);
    released = S().released.count(context) != 0;
  }
  if (released) Fault(std::string(entry) + " under the released context " + std::to_string(context));
}

void CheckCleared(const char* entry, const char* area, int32_t size) {
  if (std::any_of(area, area + size, [](char c) { return c != '\0'; })) {
    Fault(std::string(entry) + ": the error area was not zero-filled");
  }
}

void SetReleased(int32_t context, bool released) {
  std::lock_guard<std::mutex> guard(S().mutex);
  if (released) {
    S().released.insert(context);
  } else {
    S().released.erase(context);
  }
}

// Writes a message into an error area the way a C library does: cut to the
// area, always terminated.
void FillArea(char* area, int32_t size, const std::string& text) {
  // With size 4 and the text "refused", length is 3: "ref" is copied and the NUL goes to index 3.
  // size must be at least 1, since size - 1 is computed unsigned. The cut counts bytes and may
  // split a double-byte character.
  std::size_t length = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(area, text.data(), length);
  area[length] = '\0';
}

// A copy of its own for each text; in reuse mode the context's buffer,
// overwritten.
char* HandOut(const std::string& text, int32_t context) {
  std::lock_guard<std::mutex> guard(S().mutex);
  char* copy = nullptr;
  if (S().reuse_answers) {
    // A text still out (a fault already) is overwritten and forgotten.
    for (auto it = S().outstanding.begin(); it != S().outstanding.end();) {
      it = it->second == context ? S().outstanding.erase(it) : std::next(it);
    }
    std::string& buffer = S().buffers[context];
    // Assigning may move the string's bytes, so the old address has to be out of outstanding
    // before this, and data() is read only afterwards.
    buffer.assign(text);
    copy = buffer.data();
  } else {
    copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
  }
  S().outstanding.emplace(copy, context);
  return copy;
}

// Under S().mutex: whether a text is a context's answer buffer, which stays.
bool IsBuffer(const char* text, int32_t context) {
  // Compares addresses instead of asking reuse_answers, so a buffer is still recognised after the
  // mode was switched off and is not passed to delete[].
  const auto found = S().buffers.find(context);
  return found != S().buffers.end() && found->second.data() == text;
}

// In reuse mode, whether `context` still has a text out; a fault if so.
bool StillOut(const char* entry, int32_t context) {
  bool out = false;
  {
    std::lock_guard<std::mutex> guard(S().mutex);
    // Without reuse each text has its own memory, so several may be out on one context and nothing
    // is checked.
    if (!S().reuse_answers) return false;
    for (const auto& [text, owner] : S().outstanding) out = out || owner == context;
  }
  if (out) Fault(std::string(entry) + " on context " + std::to_string(context) + " before its last text was released");
  return out;
}

// In reuse mode, the table of the template NAME when `sql` looks NAME up.
std::optional<std::string> TemplateOfItself(const std::string& sql) {
  static const std::string kLookup = "select vc_sql_template from tcl_querytemplate where vc_query_name='";
  if (sql.compare(0, kLookup.size(), kLookup) != 0 || sql.back() != '\'') return std::nullopt;
  std::string value;
  // The bound i + 1 leaves out the closing quote. The literal 'a''b' gives a'b, undoing the
  // doubling of TemplateLookupSql, and markup characters are escaped because the value goes into
  // an XML attribute.
  for (std::size_t i = kLookup.size(); i + 1 < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') ++i;  // a doubled quote of the literal
    value += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  }
  return "<DATAPACKET><METADATA><FIELD attrname=\"VC_SQL_TEMPLATE\" fieldtype=\"1\" WIDTH=\"20\"/></METADATA>"
         "<ROWDATA><ROW VC_SQL_TEMPLATE=\"" + value + "\"/></ROWDATA></DATAPACKET>";
}

// The context that handed out a text; 0 for a text not handed out.
int32_t ContextOfText(char* text) {
  std::lock_guard<std::mutex> guard(S().mutex);
  const auto found = S().outstanding.find(text);
  return found == S().outstanding.end() ? 0 : found->second;
}

// Overwrites a released text before freeing it, so that a caller that reads
// it afterwards gets garbage rather than the right answer by luck.
void Free(char* text) {
  std::memset(text, '#', std::strlen(text));
  delete[] text;
}

bool ReusingAnswers() {
  std::lock_guard<std::mutex> guard(S().mutex);
  return S().reuse_answers;
}

// Erasing the entry under the lock settles who frees the text: a second release of it finds no
// entry and becomes a fault. The memory behind an unknown pointer is not touched.
void TakeBack(char* text) {
  bool known;
  bool buffer = false;
  {
    std::lock_guard<std::mutex> guard(S().mutex);
    const auto found = S().outstanding.find(text);
    known = found != S().outstanding.end();
    if (known) {
      buffer = IsBuffer(text, found->second);
      S().outstanding.erase(found);
    }
  }
  if (known) {
    if (!buffer) Free(text);
  } else {
    Fault(text == nullptr ? "deleteP of null" : "deleteP of a text not handed out or already released");
  }
}

void WaitWhileFetchBlocked(const char* sql) {
  std::unique_lock<std::mutex> lock(S().mutex);
  // Waiting gives up the mutex, so other calls and the control functions go on meanwhile. A
  // held_statement without a value compares unequal to any sql, so it holds nothing back.
  S().fetch_unblocked.wait(lock, [sql] { return !S().fetch_blocked && S().held_statement != sql; });
}

// Marks a thread as inside the library on `context` for the life of the
// object.
class Inside {
 public:
  Inside(const char* entry, int32_t context) : context_(context) {
    bool twice;
    {
      std::lock_guard<std::mutex> guard(S().mutex);
      // The count before the increment tells whether someone was there already: 0 means alone, 1
      // means another call is still in. An overlap is reported and then allowed to proceed.
      twice = S().inside_by_context[context]++ != 0;
      S().most_inside = std::max(S().most_inside, g_inside.fetch_add(1) + 1);
    }
    if (twice) {
      Fault(std::string("two threads inside the library at once on context ") + std::to_string(context) +
            ", one in " + entry);
    }
    for (int i = 0; i < kYieldsInside; ++i) std::this_thread::yield();
  }
  ~Inside() {
    std::lock_guard<std::mutex> guard(S().mutex);
    --S().inside_by_context[context_];
    g_inside.fetch_sub(1);
  }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  const int32_t context_;
};

}  // namespace

extern "C" {

int32_t BRIXA_QUERYLIB_CALL connectDb(const char* dbname, const char* user, const char* password, char* error,
                                      int32_t error_size) {
  CheckCleared("connectDb", error, error_size);
  std::optional<Answer> answer = NextAnswer("connectDb");
  // Without a script the connection succeeds with a fresh number: 1, then 2 and so on. A scripted
  // code of -1 stands for a failed connection and touches no context.
  int32_t context = answer ? answer->code : FreshContext();
  if (answer && answer->text) FillArea(error, error_size, *answer->text);
  // A script may give out a number that was disconnected before; without this its next use would
  // count as a fault.
  if (context != -1) SetReleased(context, false);
  Record({"connectDb", context, std::string(dbname) + "|" + user + "|" + password, nullptr, context, error_size});
  return context;
}

int32_t BRIXA_QUERYLIB_CALL fetchSql(int32_t context, const char* sql, char** answer) {
  // Entered before the wait, so that a blocked fetch counts as inside the library and a second
  // call on the same context shows up as an overlap.
  Inside inside("fetchSql", context);
  WaitWhileFetchBlocked(sql);
  // Checked after the wait, so that a disconnect made while this call was held back is noticed.
  CheckNotReleased("fetchSql", context);
  if (*answer != nullptr) Fault("fetchSql: the answer pointer was not null");
  // Unscripted fetches succeed and echo their statement. The script entry is taken before StillOut
  // is asked, so a refused fetch uses one up as well.
  Answer scripted = NextAnswer("fetchSql").value_or(Answer{0, std::string(sql)});
  if (StillOut("fetchSql", context)) {
    scripted = Answer{FAKEQRY_UNRELEASED_CODE, "the last answer of this context is still out"};
  } else if (std::optional<std::string> table = ReusingAnswers() ? TemplateOfItself(sql) : std::nullopt) {
    scripted.text = std::move(table);
  }
  *answer = scripted.text ? HandOut(*scripted.text, context) : nullptr;
  Record({"fetchSql", context, sql, *answer, scripted.code, 0});
  return scripted.code;
}

int32_t BRIXA_QUERYLIB_CALL deleteP(char* text) {
  Inside inside("deleteP", ContextOfText(text));
  // Recorded before the memory is freed, so that the release stands in the log ahead of any
  // fetchSql that gets the same address again.
  Record({"deleteP", 0, "", text, 0, 0});
  TakeBack(text);
  return 0;
}

int32_t BRIXA_QUERYLIB_CALL disConnectDb(int32_t context) {
  CheckNotReleased("disConnectDb", context);
  // A refused call returns before it takes a scripted answer or is recorded; just the fault and
  // the -1 tell of it.
  if (StillOut("disConnectDb", context)) return -1;
  int32_t code = NextAnswer("disConnectDb").value_or(Answer{0, std::nullopt}).code;
  if (code == 0) SetReleased(context, true);
  Record({"disConnectDb", context, "", nullptr, code, 0});
  return code;
}

#ifndef FAKEQRY_WITHOUT_RELINK
int32_t BRIXA_QUERYLIB_CALL reLinkDb(int32_t context, char* error, int32_t error_size) {
  Inside inside("reLinkDb", context);
  CheckNotReleased("reLinkDb", context);
  CheckCleared("reLinkDb", error, error_size);
  if (StillOut("reLinkDb", context)) return -1;
  Answer scripted = NextAnswer("reLinkDb").value_or(Answer{0, std::nullopt});
  if (scripted.text) FillArea(error, error_size, *scripted.text);
  Record({"reLinkDb", context, "", nullptr, scripted.code, error_size});
  return scripted.code;
}
static_assert(std::is_same_v<decltype(&reLinkDb), ReLinkDbFn>);
#endif

#ifndef FAKEQRY_WITHOUT_LIMITS
int32_t BRIXA_QUERYLIB_CALL setLimits(int32_t context, int32_t timeout_seconds, int64_t max_rows,
                                      int64_t max_bytes) {
  const int32_t code = NextAnswer("setLimits").value_or(Answer{0, std::nullopt}).code;
  std::lock_guard<std::mutex> guard(S().mutex);
  FakeQryLimits& limits = S().limits[context];
  // Refused calls are counted too, but leave the last accepted limits in place. The count is kept
  // here because setLimits does not go into the call log.
  ++limits.calls;
  if (code == 0) {
    limits.timeout_seconds = timeout_seconds;
    limits.max_rows = max_rows;
    limits.max_bytes = max_bytes;
  }
  return code;
}
static_assert(std::is_same_v<decltype(&setLimits), SetLimitsFn>);
#endif

#define FAKEQRY_UNUSED_ENTRY(name)          \
  int32_t BRIXA_QUERYLIB_CALL name() {      \
    Record({#name, 0, "", nullptr, -1, 0}); \
    return -1;                              \
  }                                         \
  static_assert(std::is_same_v<decltype(&name), UnusedEntryFn>);

FAKEQRY_UNUSED_ENTRY(executeSql)
FAKEQRY_UNUSED_ENTRY(fetchSqlEx)
FAKEQRY_UNUSED_ENTRY(batchExecuteSql)
FAKEQRY_UNUSED_ENTRY(executeSqlEx)
FAKEQRY_UNUSED_ENTRY(commit)
FAKEQRY_UNUSED_ENTRY(rollback)
FAKEQRY_UNUSED_ENTRY(fetchSqlIF2)
FAKEQRY_UNUSED_ENTRY(fetchSqlExIF2)

static_assert(std::is_same_v<decltype(&connectDb), ConnectDbFn>);
static_assert(std::is_same_v<decltype(&fetchSql), FetchSqlFn>);
static_assert(std::is_same_v<decltype(&deleteP), DeletePFn>);
static_assert(std::is_same_v<decltype(&disConnectDb), DisConnectDbFn>);

void fakeqry_reset() {
  std::lock_guard<std::mutex> guard(S().mutex);
  // IsBuffer looks into buffers, so the copies have to be freed before buffers is cleared; a
  // buffer's memory belongs to its string.
  for (const auto& [text, context] : S().outstanding) {
    if (!IsBuffer(text, context)) Free(text);
  }
  State& state = S();
  state.outstanding.clear();
  state.reuse_answers = false;
  state.buffers.clear();
  state.held_statement.reset();
  state.inside_by_context.clear();
  state.limits.clear();
  state.most_inside = 0;
  state.scripts.clear();
  state.calls.clear();
  state.faults.clear();
  state.released.clear();
  state.next_context = 1;
  state.fetch_blocked = false;
  state.fetch_unblocked.notify_all();
}

void fakeqry_script(const char* entry, int32_t code, const char* text) {
  std::lock_guard<std::mutex> guard(S().mutex);
  S().scripts[entry].push_back(Answer{code, text ? std::optional<std::string>(text) : std::nullopt});
}

int32_t fakeqry_call(int32_t index, FakeQryCall* call) {
  std::lock_guard<std::mutex> guard(S().mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= S().calls.size()) return -1;
  // The strings are lent, not copied: calls grows only at its end, so they stay valid until
  // fakeqry_reset.
  const Call& recorded = S().calls[static_cast<std::size_t>(index)];
  *call = FakeQryCall{recorded.entry.c_str(), recorded.context, recorded.text.c_str(),
                      recorded.pointer,       recorded.result,  recorded.area_size};
  return 0;
}

int32_t fakeqry_fault_count() {
  std::lock_guard<std::mutex> guard(S().mutex);
  return static_cast<int32_t>(S().faults.size());
}

const char* fakeqry_fault(int32_t index) {
  std::lock_guard<std::mutex> guard(S().mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= S().faults.size()) return nullptr;
  return S().faults[static_cast<std::size_t>(index)].c_str();
}

int32_t fakeqry_outstanding() {
  std::lock_guard<std::mutex> guard(S().mutex);
  return static_cast<int32_t>(S().outstanding.size());
}

void fakeqry_block_fetch(int32_t on) {
  std::lock_guard<std::mutex> guard(S().mutex);
  S().fetch_blocked = on != 0;
  S().fetch_unblocked.notify_all();
}

void fakeqry_hold_statement(const char* sql) {
  std::lock_guard<std::mutex> guard(S().mutex);
  // One statement is held at a time: a new one replaces the old, whose waiting fetches are woken
  // below, and null lifts the hold.
  S().held_statement = sql != nullptr ? std::optional<std::string>(sql) : std::nullopt;
  S().fetch_unblocked.notify_all();
}

int32_t fakeqry_inside() { return g_inside.load(); }

int32_t fakeqry_most_inside() {
  std::lock_guard<std::mutex> guard(S().mutex);
  return S().most_inside;
}

int32_t fakeqry_limits(int32_t context, FakeQryLimits* limits) {
  std::lock_guard<std::mutex> guard(S().mutex);
  const auto found = S().limits.find(context);
  // A context has an entry even if its setLimits call was refused; -1 means there was no call
  // since the last reset.
  if (found == S().limits.end()) return -1;
  *limits = found->second;
  return 0;
}

void fakeqry_reuse_answers(int32_t on) {
  std::lock_guard<std::mutex> guard(S().mutex);
  // Texts already out count against their context as soon as the mode is on, so its next fetchSql,
  // reLinkDb or disConnectDb is refused unless they are released first.
  S().reuse_answers = on != 0;
}

}  // extern "C"
