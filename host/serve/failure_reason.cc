#include "host/serve/failure_reason.h"

#include <optional>

#include "brixa/failure_texts.h"

namespace brixa::host {
namespace {

// The text of the status element's msg attribute as the reply holds it (XML
// escapes kept: the fixed starts hold none of & < > ").
std::string_view MessageOf(std::string_view reply) {
  constexpr std::string_view kMessage = " msg=\"";
  const std::size_t status = reply.find("<ErrorMsg");
  if (status == std::string_view::npos) return {};
  const std::size_t start = reply.find(kMessage, status);
  if (start == std::string_view::npos) return {};
  std::string_view message = reply.substr(start + kMessage.size());
  return message.substr(0, message.find('"'));
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The query library's message in a failure reply of a statement; nullopt
// for any other failure.
std::optional<std::string_view> StatementMessageOf(std::string_view reply) {
  std::string_view message = MessageOf(reply);
  if (!StartsWith(message, failure_texts::kQueryFailed)) return std::nullopt;
  return message.substr(failure_texts::kQueryFailed.size());
}

}  // namespace

FailureReason ReasonOfFailure(std::string_view gbk_reply, bool unreachable) {
  if (unreachable) return FailureReason::kUnreachable;
  if (StartsWith(MessageOf(gbk_reply), failure_texts::kNoTemplate)) return FailureReason::kNoTemplate;
  const std::optional<std::string_view> statement = StatementMessageOf(gbk_reply);
  if (!statement) return FailureReason::kOther;
  const std::string_view message = *statement;
  if (StartsWith(message, failure_texts::kTimedOut)) return FailureReason::kTimeLimit;
  if (StartsWith(message, failure_texts::kOverRows)) return FailureReason::kRows;
  if (StartsWith(message, failure_texts::kOverBytes)) return FailureReason::kBytes;
  if (StartsWith(message, failure_texts::kOutOfMemory)) return FailureReason::kMemory;
  return FailureReason::kOther;
}

bool LostItsConnection(std::string_view gbk_reply) {
  const std::optional<std::string_view> message = StatementMessageOf(gbk_reply);
  return message && StartsWith(*message, failure_texts::kConnectionLost);
}

}  // namespace brixa::host
