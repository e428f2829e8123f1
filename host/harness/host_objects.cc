/*
 * Builds objects that the plug-in calls through arrays of function pointers; each operation gets
 * the object as its first argument and finds its state through the owner pointer. For logging, the
 * plug-in looks up the service from the root, gets a record from NewRecord, fills it, passes it to
 * Submit, which copies it, and ends it with Release. A Request hands its stored parameters out,
 * and a Response takes the text in. Operations note their calls in a Recorder with its own lock,
 * while log lines, live records and the reply text have separate mutexes.
 */
#include "host/harness/host_objects.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>

#include "brixa/thread_annotations.h"

#ifndef BRIXA_HOST_CALL
#error "BRIXA_HOST_CALL must be defined by the build"
#endif

namespace brixa::host {
namespace {

// The shape of every host object: first the table of operations, then what
// the harness needs to find its state.
struct Object {
  // Must stay at offset 0, where a virtual call of the plug-in looks for the table pointer.
  const void* const* table;
  const char* name;
  // Not owned. The operations cast it back without a check, so its type must match the table: the
  // Impl for most objects, the RecordState for a log record.
  void* owner;
};

using Slot = std::pair<std::size_t, const void*>;

// One function per position, so that the message can tell which position was called. Further
// arguments of the call are not read.
template <std::size_t Position>
void BRIXA_HOST_CALL Trap(Object* self) {
  std::fprintf(stderr, "host object %s: call at unused position %u\n", self->name, static_cast<unsigned>(Position));
  std::abort();
}

template <std::size_t... Positions>
std::array<const void*, sizeof...(Positions)> Traps(std::index_sequence<Positions...>) {
  return {reinterpret_cast<const void*>(&Trap<Positions>)...};
}

// A table of N positions: the given operations, traps everywhere else.
template <std::size_t N>
std::array<const void*, N> MakeTable(std::initializer_list<Slot> operations) {
  // MakeTable<4> with one operation at 3 leaves traps at 0, 1 and 2. A position must be below N,
  // as the index is not checked.
  std::array<const void*, N> table = Traps(std::make_index_sequence<N>());
  for (const Slot& slot : operations) table[slot.first] = slot.second;
  return table;
}

// Drops the function's type so that operations of different signatures fit one table. The compiler
// no longer checks a signature against its position, so both must be changed together.
template <typename Function>
const void* Op(Function* function) {
  return reinterpret_cast<const void*>(function);
}

// A std::string must not be made from a null pointer, hence the substitute text.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string("(null)"); }

// The calls an object received, in order. The text of a call is made only
// when the recorder keeps them: `describe` is called then, under no lock.
class Recorder {
 public:
  template <typename Describe>
  void Add(Describe describe) {
    if (!enabled) return;
    std::string call = describe();
    // The lock covers the append alone, so calls from several threads are listed in the order in
    // which they get here.
    MutexLock guard(mutex_);
    calls_.push_back(std::move(call));
  }
  CallLog calls() const {
    MutexLock guard(mutex_);
    // A copy, so the caller's list stays as it is while other threads add calls.
    return calls_;
  }
  void Clear() {
    MutexLock guard(mutex_);
    calls_.clear();
  }
  // Set before the plug-in runs.
  bool enabled = true;

 private:
  mutable Mutex mutex_;
  CallLog calls_ GUARDED_BY(mutex_);
};

}  // namespace

// Declared ahead because Impl keeps pointers to records and a record points back to its Impl.
struct RecordState;

// The operations read settings without a lock, so these must not change once the plug-in runs; the
// mutex guards only lines and live.
struct HostObjects::Impl {
  ~Impl();
  Settings settings;
  Recorder recorder;
  mutable Mutex mutex;
  std::vector<LogLine> lines GUARDED_BY(mutex);
  // Records made and not yet released; the host frees what the plug-in
  // dropped when it goes away.
  std::set<RecordState*> live GUARDED_BY(mutex);
  Object root;
  Object proc_c;
  Object context;
  Object service;
};

// Lives on the heap at a fixed address, since object.owner points back to the record itself.
struct RecordState {
  HostObjects::Impl* host;
  Object object;
  std::string text;
  int32_t context = 0;
};

// Takes no lock, so no call may still be running. It is defined here because delete needs the
// complete RecordState.
HostObjects::Impl::~Impl() {
  for (RecordState* record : live) delete record;
}

namespace {

HostObjects::Impl* HostOf(Object* self) { return static_cast<HostObjects::Impl*>(self->owner); }
RecordState* RecordOf(Object* self) { return static_cast<RecordState*>(self->owner); }

// Returns 0 for an unknown or withheld name too and leaves *object untouched, so the caller can
// notice the miss only by a value it set beforehand.
int32_t BRIXA_HOST_CALL RootLookup(Object* self, const char* name, void** object) {
  HostObjects::Impl* host = HostOf(self);
  host->recorder.Add([&] { return "root.Lookup(" + Text(name) + ")"; });
  if (std::strcmp(name, "proc_c") == 0 && host->settings.offer_proc_c) *object = &host->proc_c;
  if (std::strcmp(name, "cloud.dlog") == 0 && host->settings.offer_log_service) *object = &host->service;
  return 0;
}

// The second step on the way from root to context; with offer_proc_c off, the root does not lead
// here.
int32_t BRIXA_HOST_CALL ProcLookup(Object* self, const char* name, void** object) {
  HostObjects::Impl* host = HostOf(self);
  host->recorder.Add([&] { return "proc_c.Lookup(" + Text(name) + ")"; });
  if (std::strcmp(name, "context") == 0 && host->settings.offer_context) *object = &host->context;
  return 0;
}

int32_t BRIXA_HOST_CALL ContextValue(Object* self) {
  HostObjects::Impl* host = HostOf(self);
  host->recorder.Add([&] { return "ContextValue()"; });
  return host->settings.context_value;
}

int32_t BRIXA_HOST_CALL RecordRelease(Object* self) {
  RecordState* record = RecordOf(self);
  record->host->recorder.Add([&] { return "Release()"; });
  {
    // The record leaves the set before it is deleted, otherwise ~Impl would delete it a second
    // time. The block ends the lock before the delete.
    MutexLock guard(record->host->mutex);
    record->host->live.erase(record);
  }
  delete record;
  return 0;
}

int32_t BRIXA_HOST_CALL RecordSetText(Object* self, const char* text) {
  RecordState* record = RecordOf(self);
  record->host->recorder.Add([&] { return "SetText()"; });
  // Runs before the text is stored: if the hook throws, the record keeps its former text and stays
  // live until released. The hook gets the pointer as passed, null included.
  if (record->host->settings.on_set_text) record->host->settings.on_set_text(text);
  record->text = Text(text);
  return 0;
}

int32_t BRIXA_HOST_CALL RecordSetContextValue(Object* self, int32_t value) {
  RecordState* record = RecordOf(self);
  record->host->recorder.Add([&] { return "SetContextValue(" + std::to_string(value) + ")"; });
  record->context = value;
  return 0;
}

// The size is the highest position used plus one: 16 + 1 = 17, of which 14 are traps. Objects keep
// only a pointer to the array, so it must outlive them.
const std::array<const void*, 17> kRecordTable =
    MakeTable<17>({{2, Op(&RecordRelease)}, {5, Op(&RecordSetText)}, {16, Op(&RecordSetContextValue)}});

Object* BRIXA_HOST_CALL NewRecord(Object* self) {
  HostObjects::Impl* host = HostOf(self);
  host->recorder.Add([&] { return "NewRecord()"; });
  if (!host->settings.records_available) return nullptr;
  auto* record = new RecordState{host, {kRecordTable.data(), "log record", nullptr}, {}, 0};
  // The owner can be set only now that the record has an address; Release and the setters depend
  // on it.
  record->object.owner = record;
  MutexLock guard(host->mutex);
  host->live.insert(record);
  return &record->object;
}

int32_t BRIXA_HOST_CALL Submit(Object* self, int32_t zero, int32_t level, Object* record) {
  HostObjects::Impl* host = HostOf(self);
  host->recorder.Add([&] { return "Submit(" + std::to_string(zero) + "," + std::to_string(level) + ")"; });
  RecordState* state = RecordOf(record);
  // A copy, so the plug-in still has to release the record. A context or text that was never set
  // goes in as 0 or empty.
  LogLine line{level, state->context, state->text};
  // Called without the lock, so the hook may itself use log_lines() or Clear(), and before the
  // history check, so it sees records that are not kept.
  if (host->settings.on_submit) host->settings.on_submit(line);
  if (!host->settings.keep_history) return 0;
  MutexLock guard(host->mutex);
  host->lines.push_back(std::move(line));
  return 0;
}

const std::array<const void*, 1> kLookupTable = MakeTable<1>({{0, Op(&RootLookup)}});
const std::array<const void*, 1> kProcTable = MakeTable<1>({{0, Op(&ProcLookup)}});
const std::array<const void*, 4> kContextTable = MakeTable<4>({{3, Op(&ContextValue)}});
const std::array<const void*, 9> kServiceTable = MakeTable<9>({{6, Op(&NewRecord)}, {8, Op(&Submit)}});

}  // namespace

HostObjects::HostObjects() : HostObjects(Settings()) {}

HostObjects::HostObjects(Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  // One switch for both histories: the recorder takes it here, and Submit reads it from settings
  // for the log lines.
  impl_->recorder.enabled = impl_->settings.keep_history;
  impl_->root = {kLookupTable.data(), "root", impl_.get()};
  impl_->proc_c = {kProcTable.data(), "proc_c", impl_.get()};
  impl_->context = {kContextTable.data(), "context", impl_.get()};
  impl_->service = {kServiceTable.data(), "cloud.dlog", impl_.get()};
}

// Defaulted here, where Impl is complete, because unique_ptr needs that to delete it.
HostObjects::~HostObjects() = default;

void* HostObjects::root() { return &impl_->root; }
void* HostObjects::context() { return &impl_->context; }
void* HostObjects::log_service() { return &impl_->service; }

std::vector<LogLine> HostObjects::log_lines() const {
  MutexLock guard(impl_->mutex);
  return impl_->lines;
}

CallLog HostObjects::calls() const { return impl_->recorder.calls(); }

int HostObjects::live_records() const {
  MutexLock guard(impl_->mutex);
  return static_cast<int>(impl_->live.size());
}

// Live records stay, as the plug-in may still hold them. The two locks are taken one after the
// other, so a Submit in between can keep its call entry yet lose its line.
void HostObjects::Clear() {
  impl_->recorder.Clear();
  MutexLock guard(impl_->mutex);
  impl_->lines.clear();
}

// The constructor fills the parameters and the operations only read them, so the recorder alone
// needs a lock.
struct Request::Impl {
  std::string in_param;
  int32_t corporation_id;
  int32_t department_id;
  int32_t at_end;
  Recorder recorder;
  Object object;
};

namespace {

Request::Impl* RequestOf(Object* self) { return static_cast<Request::Impl*>(self->owner); }

const char* BRIXA_HOST_CALL ReadText(Object* self, const char* field) {
  Request::Impl* request = RequestOf(self);
  request->recorder.Add([&] { return "ReadText(" + Text(field) + ")"; });
  // Points into the request's own string: valid while the Request lives, and not for the caller to
  // free. Any other field gives null.
  return std::strcmp(field, "in_param") == 0 ? request->in_param.c_str() : nullptr;
}

int32_t BRIXA_HOST_CALL ReadInt(Object* self, const char* field) {
  Request::Impl* request = RequestOf(self);
  request->recorder.Add([&] { return "ReadInt(" + Text(field) + ")"; });
  if (std::strcmp(field, "corporationId") == 0) return request->corporation_id;
  if (std::strcmp(field, "departmentId") == 0) return request->department_id;
  // An unknown field reads like a real 0; only the call log shows which name was asked for.
  return 0;
}

int32_t BRIXA_HOST_CALL AtEnd(Object* self) {
  Request::Impl* request = RequestOf(self);
  request->recorder.Add([&] { return "AtEnd()"; });
  // The constructor's value on every call; nothing advances.
  return request->at_end;
}

const std::array<const void*, 23> kRequestTable =
    MakeTable<23>({{10, Op(&ReadText)}, {16, Op(&ReadInt)}, {22, Op(&AtEnd)}});

}  // namespace

Request::Request(std::string in_param, int32_t corporation_id, int32_t department_id, int32_t at_end,
                 bool keep_history)
    : impl_(std::make_unique<Impl>()) {
  impl_->recorder.enabled = keep_history;
  impl_->in_param = std::move(in_param);
  impl_->corporation_id = corporation_id;
  impl_->department_id = department_id;
  impl_->at_end = at_end;
  impl_->object = {kRequestTable.data(), "request", impl_.get()};
}

Request::~Request() = default;
void* Request::object() { return &impl_->object; }
CallLog Request::calls() const { return impl_->recorder.calls(); }

struct Response::Impl {
  Recorder recorder;
  Mutex mutex;
  std::string out_param GUARDED_BY(mutex);
  Response::TextSink on_text;
  Object object;
};

namespace {

Response::Impl* ResponseOf(Object* self) { return static_cast<Response::Impl*>(self->owner); }

int32_t BRIXA_HOST_CALL Begin(Object* self) {
  ResponseOf(self)->recorder.Add([&] { return "Begin()"; });
  return 0;
}

// Only noted in the call log; it does not change out_param. Name N, type 'S', width 10 and scale 0
// give "DefineField(N,S,10,0)".
int32_t BRIXA_HOST_CALL DefineField(Object* self, const char* name, char type, int32_t width, int32_t scale) {
  ResponseOf(self)->recorder.Add([&] {
    // std::string(1, type) writes the character itself, where std::to_string would write its code,
    // 83 for 'S'.
    return "DefineField(" + Text(name) + "," + std::string(1, type) + "," + std::to_string(width) + "," +
           std::to_string(scale) + ")";
  });
  return 0;
}

int32_t BRIXA_HOST_CALL PutText(Object* self, const char* text) {
  Response::Impl* response = ResponseOf(self);
  response->recorder.Add([&] { return "PutText()"; });
  if (response->on_text) {
    // The sink gets a view, not a copy, and runs without the lock, so calls from several threads
    // can be in it at once.
    response->on_text(text != nullptr ? std::string_view(text) : std::string_view("(null)"));
    return 0;
  }
  MutexLock guard(response->mutex);
  // Replaces the text rather than adding to it: after two calls only the second remains.
  response->out_param = Text(text);
  return 0;
}

const std::array<const void*, 8> kResponseTable =
    MakeTable<8>({{4, Op(&Begin)}, {6, Op(&DefineField)}, {7, Op(&PutText)}});

}  // namespace

Response::Response(bool keep_history, TextSink on_text) : impl_(std::make_unique<Impl>()) {
  impl_->recorder.enabled = keep_history;
  impl_->on_text = std::move(on_text);
  impl_->object = {kResponseTable.data(), "response", impl_.get()};
}

Response::~Response() = default;
void* Response::object() { return &impl_->object; }
CallLog Response::calls() const { return impl_->recorder.calls(); }

const std::string& Response::out_param() const {
  // The lock ends on return while the reference lives on, so it does not cover the caller's
  // reading.
  MutexLock guard(impl_->mutex);
  return impl_->out_param;
}

}  // namespace brixa::host
