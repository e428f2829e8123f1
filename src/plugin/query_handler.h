// The handler of the business function brixa_query.
#ifndef BRIXA_PLUGIN_QUERY_HANDLER_H_
#define BRIXA_PLUGIN_QUERY_HANDLER_H_

#include <cstdint>
#include <string>

namespace brixa {

// Answers one request of brixa_query: bootstraps the database layer on the
// first request, then hands the request to the query service. Always 0.
int32_t QueryHandler(const std::string& request, std::string& reply);

// Bootstraps the database layer once per process. Requests on other threads
// that arrive meanwhile wait until it has finished, so no statement runs
// while the bootstrap replaces the first connection with the second.
void InitDatabaseOnce();

// The reply of a request whose handling ended in an exception.
std::string ExceptionReply();

}  // namespace brixa

#endif  // BRIXA_PLUGIN_QUERY_HANDLER_H_
