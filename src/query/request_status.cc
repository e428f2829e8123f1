#include "query/request_status.h"

#include <mutex>
#include <thread>
#include <unordered_map>

#include "query/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

// The statuses of the requests in flight, by thread. A request's status is
// used by its own thread only, so a reference to it stays safe after the
// registry's lock is left.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::thread::id, RequestStatus*> open;
  RequestStatus outside_requests;
};

Registry& Statuses() {
  static Registry* registry = new Registry;
  return *registry;
}

RequestStatus& ThreadStatus() {
  Registry& registry = Statuses();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto found = registry.open.find(std::this_thread::get_id());
  return found != registry.open.end() ? *found->second : registry.outside_requests;
}

}  // namespace

RequestStatusScope::RequestStatusScope() {
  Registry& registry = Statuses();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.open[std::this_thread::get_id()] = &status_;
}

RequestStatusScope::~RequestStatusScope() {
  Registry& registry = Statuses();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.open.erase(std::this_thread::get_id());
}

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
