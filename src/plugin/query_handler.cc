#include "plugin/query_handler.h"

namespace brixa {

// The query service is not part of the plug-in yet: every request is
// answered with an empty reply.
int32_t QueryHandler(const std::string&, std::string&) { return 0; }

std::string ExceptionReply() { return std::string(); }

}  // namespace brixa
