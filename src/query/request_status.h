// The request status: how the steps of the query service report a failure
// to the reply, and the ErrorMsg element that carries it in every reply.
//
// Threading: each request has a status of its own, held by the
// RequestStatusScope that the query service opens for it on the request's
// thread (a request runs on one thread from start to end), so requests that
// run at the same time never see each other's failure. Outside any scope
// the functions below use one process-wide status.
// The scope is found through a ThreadSlot of the platform layer.
#ifndef BRIXA_QUERY_REQUEST_STATUS_H_
#define BRIXA_QUERY_REQUEST_STATUS_H_

#include <cstdint>
#include <string>

namespace brixa {

inline constexpr int32_t kStatusNormal = 0;
inline constexpr int32_t kStatusFailed = -1;
inline constexpr char kNormalStatusMessage[] = "正常";

struct RequestStatus {
  int32_t code = kStatusNormal;  // kStatusNormal or kStatusFailed, nothing else
  std::string message = kNormalStatusMessage;
};

// Opens the status of one request on this thread, code 0 and "正常", for
// the life of the object. Scopes do not nest.
class RequestStatusScope {
 public:
  RequestStatusScope();
  ~RequestStatusScope();
  RequestStatusScope(const RequestStatusScope&) = delete;
  RequestStatusScope& operator=(const RequestStatusScope&) = delete;

 private:
  RequestStatus status_;
};

// The status of this thread's request; code 0 and "正常" until its first
// failure.
const RequestStatus& CurrentRequestStatus();

// Back to code 0 and "正常": at the start of every request.
void ResetRequestStatus();

// Code -1 and `message`; the last call before BuildStatusElement decides the
// message of the reply.
void SetRequestError(const std::string& message);

// <ErrorMsg code="..." msg="..."/> for this thread's status, with '&', '<'
// and '"' of the message escaped; resets the status afterwards.
std::string BuildStatusElement();

// The reply to a failed request: <DATAPACKET>, the status element and
// </DATAPACKET> on one line, nothing else. Resets the status.
std::string BuildFailureReply();

}  // namespace brixa

#endif  // BRIXA_QUERY_REQUEST_STATUS_H_
