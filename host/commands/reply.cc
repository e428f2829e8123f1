/*
 * Searches the reply as plain text: only the first ErrorMsg counts, and code must follow its name
 * after exactly one space.
 */
#include "host/commands/reply.h"

namespace brixa::host {

bool IsFailureReply(std::string_view reply) {
  constexpr std::string_view kStatus = "<ErrorMsg";
  constexpr std::string_view kFailureCode = " code=\"-1\"";
  std::size_t status = reply.find(kStatus);
  return status != std::string_view::npos && reply.substr(status + kStatus.size(), kFailureCode.size()) == kFailureCode;
}

}  // namespace brixa::host
