// Named after its class CInterfaceCtrl, a name the system uses; what the
// file is for: the plug-in's query service.
//
// CInterfaceCtrl: the query service behind brixa_query. It has no instance
// state; its operations work on their arguments and on this thread's request
// status, so any number of host threads may run requests at once.
#ifndef BRIXA_QUERY_INTERFACE_CTRL_H_
#define BRIXA_QUERY_INTERFACE_CTRL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "db/qry_sql.h"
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

  // Answers one request of brixa_query: the DATAPACKET reply with data, or
  // the failure reply with the message of the step that failed.
  static std::string QueryData(std::string requestText);

  // The statement stored for a query name in tcl_querytemplate (first column
  // of the first row), or empty when there is none or the lookup failed.
  static std::string GetSqlTemplate(std::string queryName);

  // The statement of a request: the condition itself for the instant query,
  // else the name's template with its placeholders filled. 0, or -1 when the
  // name has no template (the request status then says so).
  static int32_t GetQuerySql(const std::string& queryName, std::string& querySql, int32_t schemaId,
                             int32_t operatorNo, int32_t combiId, const std::string& condition);

  // Runs a statement: 0 with the query library's DATAPACKET answer, or -1
  // with its error message (empty when it gave none) and the status set.
  static int32_t RunQuery(std::string& answer, const std::string& querySql);

  // The reply with data for a successful answer; the failure reply when the
  // answer cannot be read as a table.
  static std::string BuildDataPacket(std::string_view answer);
};

}  // namespace brixa

#endif  // BRIXA_QUERY_INTERFACE_CTRL_H_
