// The business-function wrapper: moves the request text from the host's
// request reader to a handler and the handler's reply to the response
// writer, with the input, output and timing log lines.
#ifndef BRIXA_PLUGIN_BIZ_FUNCTION_H_
#define BRIXA_PLUGIN_BIZ_FUNCTION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "brixa/host_interfaces.h"

namespace brixa {

// A handler: the request text in, the reply text (empty on entry) out. The
// result is not looked at.
using BizHandler = std::function<int32_t(const std::string& request, std::string& reply)>;

// Answers the reply a handler gives when it ends in an exception.
using FailureReply = std::function<std::string()>;

// Reads "in_param", "corporationId" and "departmentId", calls the handler
// and writes its reply to "out_param". A handler that throws leaves the reply
// that `on_exception` answers. Always returns 0.
int32_t RunBizFunction(const char* name, RequestUnpacker* request, ResponsePacker* response,
                       const BizHandler& handler, const FailureReply& on_exception);

// Runs a piece of work once per process: the first caller runs it, callers
// that arrive meanwhile wait until it has finished, later callers return at
// once. Work that throws still counts as done, and the exception goes to the
// caller that ran it.
class OnceGate {
 public:
  void Run(const std::function<void()>& work);
  bool done() const;

 private:
  std::mutex mutex_;
  std::atomic<bool> done_{false};
};

}  // namespace brixa

#endif  // BRIXA_PLUGIN_BIZ_FUNCTION_H_
