// The request of brixa_query: five attributes of the first node of a small
// XML document, e.g. <q queryName="即时查询" queryCondition="select 1"/>.
#ifndef BRIXA_QUERY_QUERY_REQUEST_H_
#define BRIXA_QUERY_QUERY_REQUEST_H_

#include <cstdint>
#include <string>

namespace brixa {

struct QueryRequest {
  int32_t schemaId = 0;
  int32_t operatorNo = 0;
  int32_t combiId = 0;
  std::string queryName;
  std::string queryCondition;
};

// Fills `request` from `requestText`, which the parse decodes in place (pass
// the request's own copy). 0 when the request is usable; -1 when it is not
// well-formed or lacks queryName or queryCondition, after an error log line
// and SetRequestError with the message for the reply.
int32_t ParseQueryRequest(std::string& requestText, QueryRequest& request);

}  // namespace brixa

#endif  // BRIXA_QUERY_QUERY_REQUEST_H_
