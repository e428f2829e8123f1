#include "query/request_status.h"

#include "brixa/xml_escape.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace brixa {
namespace {

// The status of the request each thread is serving, null outside a request.
// A status is used by its own thread only.
ThreadSlot& OpenStatuses() {
  // Never deleted, so the slot stays usable while the process exits.
  static ThreadSlot* slot = new ThreadSlot;
  return *slot;
}

RequestStatus& OutsideRequests() {
  static RequestStatus* status = new RequestStatus;
  return *status;
}

RequestStatus& ThreadStatus() {
  void* open = OpenStatuses().Get();
  return open != nullptr ? *static_cast<RequestStatus*>(open) : OutsideRequests();
}

}  // namespace

RequestStatusScope::RequestStatusScope() { OpenStatuses().Set(&status_); }

// Empties the slot before status_ is destroyed, so later calls fall back to the shared status
// instead of following a dangling pointer.
RequestStatusScope::~RequestStatusScope() { OpenStatuses().Set(nullptr); }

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
  // Has to follow the appends, since status refers to the object being reset.
  ResetRequestStatus();
  return element;
}

std::string BuildFailureReply() { return "<DATAPACKET>" + BuildStatusElement() + "</DATAPACKET>"; }

}  // namespace brixa
