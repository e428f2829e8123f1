#include "query/request_status.h"

#include "query/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

RequestStatus& ThreadStatus() {
  thread_local RequestStatus status;
  return status;
}

}  // namespace

const RequestStatus& CurrentRequestStatus() { return ThreadStatus(); }

void ResetRequestStatus() { ThreadStatus() = RequestStatus(); }

void SetRequestError(const std::string& message) {
  RequestStatus& status = ThreadStatus();
  status.code = kStatusFailed;
  status.message = message;
}

std::string BuildStatusElement() {
  const RequestStatus& status = ThreadStatus();
  std::string element = "<ErrorMsg code=\"";
  element.append(IntToStr(status.code)).append("\" msg=\"");
  AppendXmlEscaped(element, status.message);
  element.append("\"/>");
  ResetRequestStatus();
  return element;
}

std::string BuildFailureReply() { return "<DATAPACKET>" + BuildStatusElement() + "</DATAPACKET>"; }

}  // namespace brixa
