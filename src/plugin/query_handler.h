// The handler of the business function brixa_query.
#ifndef BRIXA_PLUGIN_QUERY_HANDLER_H_
#define BRIXA_PLUGIN_QUERY_HANDLER_H_

#include <cstdint>
#include <string>

namespace brixa {

// Answers one request of brixa_query. Always 0.
int32_t QueryHandler(const std::string& request, std::string& reply);

// The reply of a request whose handling ended in an exception.
std::string ExceptionReply();

}  // namespace brixa

#endif  // BRIXA_PLUGIN_QUERY_HANDLER_H_
