#include "query/interface_ctrl.h"

#include "log/log.h"
#include "query/request_status.h"

namespace brixa {

int32_t CInterfaceCtrl::AcceptRequest(std::string& requestText, QueryRequest& request, std::string& failureReply) {
  ResetRequestStatus();
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]:传入的查询报文=%s", requestText.c_str());
  if (ParseQueryRequest(requestText, request) != 0) {
    failureReply = BuildFailureReply();
    return -1;
  }
  return 0;
}

}  // namespace brixa
