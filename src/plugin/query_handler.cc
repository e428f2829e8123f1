/*
 * Answers a query by passing the database gate first and then calling the query service, which
 * runs on the connection made there. Connect is called once per process, and a throw from it does
 * not reopen the gate.
 */
#include "plugin/query_handler.h"

#include "db/qry_sql.h"
#include "log/log.h"
#include "plugin/biz_function.h"
#include "query/interface_ctrl.h"
#include "query/request_status.h"

namespace brixa {
namespace {

OnceGate g_database_bootstrap;

}  // namespace

int32_t QueryHandler(const std::string& request, std::string& reply) {
  std::string copy = request;
  InitDatabaseOnce();
  reply = CInterfaceCtrl::QueryData(std::move(copy));
  return 0;
}

void InitDatabaseOnce() {
  g_database_bootstrap.Run([] { CQrySQL::GetInstance()->Connect(); });
}

std::string ExceptionReply() {
  qzWriteError(CQZLog::GetInstance(), "[brixa_query]处理请求时发生异常！");
  RequestStatusScope status;
  SetRequestError("处理请求时发生异常");
  return BuildFailureReply();
}

}  // namespace brixa
