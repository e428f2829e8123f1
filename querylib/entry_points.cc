// The 14 entry points of the query library, found by name by its callers.
// Six do the work (setLimits is optional for callers: a closed vendor
// library lacks it); the other eight exist because callers bind their
// names, and answer -1.
//
// Each one runs its body behind Barrier: nothing thrown below may cross into
// the caller, whose runtime may know nothing of our exceptions.
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "brixa/failure_texts.h"
#include "brixa/query_library.h"
#include "contexts.h"
#include "outcome.h"
#include "texts.h"

// Windows exports the names of qrydll.def; elsewhere the version script
// leaves the visible ones.
#ifdef _WIN32
#define QRYDLL_EXPORT extern "C"
#else
#define QRYDLL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace brixa::querylib {
namespace {

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// The text of a statement that failed. A lost connection's starts with the
// fixed text of one, so that a caller that sees the text alone can tell a
// statement that went unanswered from one the database refused.
std::string FailureText(Outcome outcome) {
  if (!IsConnectionLost(outcome.code)) return std::move(outcome.message);
  return std::string(brixa::failure_texts::kConnectionLost) + outcome.message;
}

template <typename Body, typename OnFailure>
int32_t Barrier(Body body, OnFailure on_failure) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return on_failure("out of memory in the query library");
  } catch (...) {
    return on_failure("unexpected failure in the query library");
  }
}

}  // namespace
}  // namespace brixa::querylib

using namespace brixa::querylib;

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL connectDb(const char* dbname, const char* user, const char* password,
                                                    char* error, int32_t error_size) {
  auto refuse = [&](std::string_view message) noexcept {
    CopyToArea(message, error, error_size);
    return kConnectFailed;
  };
  return Barrier(
      [&] {
        int32_t index = kConnectFailed;
        Outcome outcome = OpenContext(ConnectSettings{TextOf(dbname), TextOf(user), TextOf(password)}, &index);
        return outcome.ok() ? index : refuse(outcome.message);
      },
      refuse);
}

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL fetchSql(int32_t context, const char* sql, char** answer) {
  if (answer == nullptr) return kInvalidArgument;
  *answer = nullptr;
  return Barrier(
      [&] {
        if (sql == nullptr) {
          *answer = HandOutCopy("no statement was given");
          return kInvalidArgument;
        }
        Block packet;
        Outcome outcome = RunOnContext(context, sql, &packet);
        *answer = outcome.ok() ? HandOut(packet) : HandOutCopy(FailureText(std::move(outcome)));
        return outcome.code;
      },
      [&](std::string_view) noexcept {
        *answer = nullptr;
        return kInternalFailure;
      });
}

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL deleteP(char* text) {
  return Barrier([&] { return Release(text) ? 0 : kUnknownText; },
                 [](std::string_view) noexcept { return kInternalFailure; });
}

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL disConnectDb(int32_t context) {
  return Barrier([&] { return CloseContext(context).code; },
                 [](std::string_view) noexcept { return kInternalFailure; });
}

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL reLinkDb(int32_t context, char* error, int32_t error_size) {
  auto report = [&](int32_t code, std::string_view message) noexcept {
    CopyToArea(message, error, error_size);
    return code;
  };
  return Barrier(
      [&] {
        Outcome outcome = RelinkContext(context);
        return outcome.ok() ? 0 : report(outcome.code, outcome.message);
      },
      [&](std::string_view message) noexcept { return report(kInternalFailure, message); });
}

QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL setLimits(int32_t context, int32_t timeout_seconds, int64_t max_rows,
                                                    int64_t max_bytes) {
  if (timeout_seconds < 0 || max_rows < 0 || max_bytes < 0) return kRefused;
  return Barrier(
      [&] { return SetContextLimits(context, Limits{timeout_seconds, max_rows, max_bytes}).ok() ? 0 : kRefused; },
      [](std::string_view) noexcept { return kRefused; });
}

#define QRYDLL_BOUND_ONLY(name) \
  QRYDLL_EXPORT int32_t BRIXA_QUERYLIB_CALL name() { return kNotSupported; }

QRYDLL_BOUND_ONLY(executeSql)
QRYDLL_BOUND_ONLY(fetchSqlEx)
QRYDLL_BOUND_ONLY(batchExecuteSql)
QRYDLL_BOUND_ONLY(executeSqlEx)
QRYDLL_BOUND_ONLY(commit)
QRYDLL_BOUND_ONLY(rollback)
QRYDLL_BOUND_ONLY(fetchSqlIF2)
QRYDLL_BOUND_ONLY(fetchSqlExIF2)

// The exports have exactly the types that callers bind them with (the eight
// bound-only ones share one definition).
static_assert(std::is_same_v<decltype(&connectDb), ConnectDbFn>);
static_assert(std::is_same_v<decltype(&fetchSql), FetchSqlFn>);
static_assert(std::is_same_v<decltype(&deleteP), DeletePFn>);
static_assert(std::is_same_v<decltype(&disConnectDb), DisConnectDbFn>);
static_assert(std::is_same_v<decltype(&reLinkDb), ReLinkDbFn>);
static_assert(std::is_same_v<decltype(&setLimits), SetLimitsFn>);
static_assert(std::is_same_v<decltype(&executeSql), UnusedEntryFn>);
