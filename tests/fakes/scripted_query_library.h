// The control functions of the scripted query library, a stand-in for
// qrydll.dll / libqrydll.so in tests. Besides the 13 entry points it exports
// these plain C functions (default calling convention). Tests do not link
// them: they look them up by name in the library the loader loaded, with the
// types of these declarations.
//
// Scripting: each entry point that answers (connectDb, fetchSql, reLinkDb,
// disConnectDb, setLimits) takes the next scripted answer of its own queue;
// with none left it answers as a healthy library does: connectDb a fresh
// context index (1, 2, 3, ...), fetchSql 0 with the statement itself as the
// answer, reLinkDb, disConnectDb and setLimits 0. The eight entry points that
// are only bound answer -1. A scripted fetchSql answer goes to the next call
// of any context.
//
// Checking: every call of the 13 is recorded in order; setLimits is recorded
// apart, as the limits each context holds. Faults are recorded when a text is
// released twice or was never handed out, deleteP gets null, a context is
// used after its release, an error area or answer pointer arrives uncleared,
// or two threads are inside fetchSql, deleteP or reLinkDb on one context at
// once (deleteP counts on the context that handed out its text). Threads on
// different contexts may be inside at once, as in the real library.
//
// Reusing answers (fakeqry_reuse_answers): the library then behaves as a
// closed vendor library may, which keeps one answer buffer per context. The
// next fetchSql on a context overwrites that context's previous text, and
// deleteP frees nothing; a fetchSql, reLinkDb or disConnectDb on a context
// whose last text is not yet released is a fault and fails (code
// FAKEQRY_UNRELEASED_CODE, its message in the same buffer). Its database
// knows every name as a template of itself: the template look-up of NAME
// answers the one-row table whose VC_SQL_TEMPLATE is NAME.
//
// Built three times: complete, without reLinkDb (FAKEQRY_WITHOUT_RELINK) and
// without setLimits (FAKEQRY_WITHOUT_LIMITS), as a closed vendor library is.
#ifndef BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_H_
#define BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_H_

#include <cstdint>

extern "C" {

// What fetchSql answers, in reuse mode, on a context whose text is still out.
#define FAKEQRY_UNRELEASED_CODE (-20999)

// One recorded call; its texts stay valid until fakeqry_reset.
struct FakeQryCall {
  const char* entry;    // the entry point's name
  int32_t context;      // the context argument; for connectDb the index it answered
  const char* text;     // fetchSql: the statement; connectDb: "dbname|user|password"; else ""
  const void* pointer;  // fetchSql: the text it handed out; deleteP: the text released
  int32_t result;
  int32_t area_size;  // connectDb and reLinkDb: the size of the error area
};

// What setLimits last gave a context, and how often it was called for it.
struct FakeQryLimits {
  int32_t calls;
  int32_t timeout_seconds;
  int64_t max_rows;
  int64_t max_bytes;
};

// Forgets scripts, calls, faults, contexts and limits, frees texts not
// released, and lets held statements go.
void fakeqry_reset();
// Queues an answer of `entry`: its result code and the text that goes with it
// (fetchSql's answer or message, the error area's message), null for none.
void fakeqry_script(const char* entry, int32_t code, const char* text);
// Copies call number `index` into *call; 0, or -1 when there is none.
int32_t fakeqry_call(int32_t index, FakeQryCall* call);
int32_t fakeqry_fault_count();
// Fault number `index`, or null when there is none.
const char* fakeqry_fault(int32_t index);
// The number of texts handed out and not yet released.
int32_t fakeqry_outstanding();
// While on, fetchSql waits inside the library until it is turned off, so a
// test can hold one call inside and see what another thread does.
void fakeqry_block_fetch(int32_t on);
// While set, a fetchSql of exactly this statement waits inside the library
// until the hold is lifted (null), so that a test can keep one statement
// running and see others run beside it.
void fakeqry_hold_statement(const char* sql);
// The number of threads inside fetchSql, deleteP or reLinkDb right now, and
// the most there were at once since the reset.
int32_t fakeqry_inside();
int32_t fakeqry_most_inside();
// The limits of `context` into *limits: 0, or -1 when setLimits never gave
// it any.
int32_t fakeqry_limits(int32_t context, FakeQryLimits* limits);
// Turns reusing answers on or off (off after fakeqry_reset).
void fakeqry_reuse_answers(int32_t on);

}  // extern "C"

#endif  // BRIXA_TESTS_FAKES_SCRIPTED_QUERY_LIBRARY_H_
