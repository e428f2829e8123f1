/*
 * Carries one request from the host's reader through a handler to the host's writer, and provides
 * a gate for work that runs once. RunBizFunction reads and logs the fields, CallHandler turns an
 * exception into the failure reply, and out_param is written last. A request already at its end
 * skips the handler and gets an empty out_param.
 */
#include "plugin/biz_function.h"

#include "log/log.h"
#include "platform/platform.h"

namespace brixa {
namespace {

constexpr int32_t kFieldScale = 4;

// Copies a text the host owns; a reader that yields none gives empty.
std::string CopyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

void CallHandler(const BizHandler& handler, const FailureReply& on_exception, const std::string& request,
                 std::string& reply) {
  try {
    handler(request, reply);
  } catch (...) {
    reply = on_exception();
  }
}

}  // namespace

int32_t RunBizFunction(const char* name, RequestUnpacker* request, ResponsePacker* response,
                       const BizHandler& handler, const FailureReply& on_exception) {
  std::string in_param;
  std::string reply;
  const uint32_t start = Env::Current()->TickCount();
  if (request->AtEnd() == 0) {
    in_param = CopyText(request->ReadText("in_param"));
    int32_t corporation = request->ReadInt("corporationId");
    int32_t department = request->ReadInt("departmentId");
    qzWriteDebug(CQZLog::GetInstance(), "[%s][公司id=%d][部门id=%d]输入参数(in_param): %s", name, corporation,
                 department, in_param.c_str());
    CallHandler(handler, on_exception, in_param, reply);
  }
  response->Begin();
  // One byte more than the text, for the NUL: a reply of 10 bytes declares 11.
  response->DefineField("out_param", 'S', static_cast<int32_t>(reply.size() + 1), kFieldScale);
  response->PutText(reply.c_str());
  qzWriteDebug(CQZLog::GetInstance(), "[%s]输出参数(out_param): %s", name, reply.c_str());
  // Unsigned subtraction holds across a counter wrap: from 4294967290 to 10 gives 16.
  const uint32_t elapsed = Env::Current()->TickCount() - start;
  qzWriteDebug(CQZLog::GetInstance(), "[%s]执行时间: %ld", name, static_cast<long>(elapsed));
  return 0;
}

void OnceGate::Run(const std::function<void()>& work) {
  if (done_.load(std::memory_order_acquire)) return;
  // Held while the work runs, so that callers arriving meanwhile wait.
  std::lock_guard<std::mutex> guard(mutex_);
  if (done_.load(std::memory_order_relaxed)) return;
  // Its destructor sets the flag on return and on exception alike, before the guard releases the
  // mutex, so a waiting caller finds it set.
  struct MarkDone {
    std::atomic<bool>& flag;
    ~MarkDone() { flag.store(true, std::memory_order_release); }
  } mark{done_};
  work();
}

bool OnceGate::done() const { return done_.load(std::memory_order_acquire); }

}  // namespace brixa
