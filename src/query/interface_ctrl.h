// CInterfaceCtrl: the query service behind brixa_query. It has no instance
// state; its operations work on their arguments and on this thread's request
// status, so any number of host threads may run requests at once.
#ifndef BRIXA_QUERY_INTERFACE_CTRL_H_
#define BRIXA_QUERY_INTERFACE_CTRL_H_

#include <cstdint>
#include <string>

#include "query/query_request.h"

namespace brixa {

class CInterfaceCtrl {
 public:
  // The status message, and the error log line, of a request whose query
  // library answer cannot be read as a DATAPACKET table (not well-formed, no
  // METADATA or ROWDATA, a row with more values than fields).
  static constexpr char kUnreadableAnswerMessage[] = "查询返回结果格式有误";
  static constexpr char kUnreadableAnswerLogLine[] = "[CInterfaceCtrl::QueryData]查询返回结果格式有误！";

  // The first steps of QueryData: resets this thread's request status, logs
  // the request text as received, then parses and checks it in place. 0 with
  // `request` filled; -1 with `failureReply` holding the failure reply.
  static int32_t AcceptRequest(std::string& requestText, QueryRequest& request, std::string& failureReply);
};

}  // namespace brixa

#endif  // BRIXA_QUERY_INTERFACE_CTRL_H_
