// Why a failure reply failed, for serve's /metrics. The plug-in writes one
// message per failure reply and code -1 for all of them; the message starts
// with a fixed text of the plug-in or the query library
// (include/brixa/failure_texts.h), which tells the reason. A database that
// cannot be reached is what serve's readiness probe says after the reply,
// or a statement that lost its connection.
// Pure; safe on any thread.
#ifndef BRIXA_HOST_SERVE_FAILURE_REASON_H_
#define BRIXA_HOST_SERVE_FAILURE_REASON_H_

#include <array>
#include <string_view>

namespace brixa::host {

enum class FailureReason { kTimeLimit, kRows, kBytes, kMemory, kUnreachable, kNoTemplate, kOther };

// The label of each reason in /metrics, in the enum's order.
inline constexpr std::array<const char*, 7> kFailureReasonLabels = {
    "time_limit", "rows", "bytes", "memory", "database_unreachable", "no_template", "other"};

// The reason of the failure reply `gbk_reply`; `unreachable` when a probe
// after it found that the database did not answer, which comes first.
FailureReason ReasonOfFailure(std::string_view gbk_reply, bool unreachable);

// Whether the failure reply `gbk_reply` is of a statement that lost its
// connection (the query library's text for it follows the plug-in's): it
// went unanswered, whatever a probe after it finds.
bool LostItsConnection(std::string_view gbk_reply);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_FAILURE_REASON_H_
