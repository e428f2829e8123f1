// The seven entry points the host finds by name, and the business function
// brixa_query that the registration record points to.
//
// Every one of them runs its body behind Barrier: nothing thrown below may
// cross into the host, whose runtime knows nothing of our exceptions.
#include <cstddef>
#include <cstring>

#include "brixa/host_interfaces.h"
#include "log/log.h"
#include "plugin/biz_function.h"
#include "plugin/query_handler.h"

#define BRIXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace brixa {
namespace {

constexpr int32_t kFunctionNumber = 1901;
constexpr int32_t kFunctionVersion = 20090806;
constexpr char kFunctionName[] = "brixa_query";
// The build date, as "Feb  8 2018".
constexpr char kLibraryVersion[] = __DATE__;

// The host server reads the record as five 4-byte fields.
static_assert(sizeof(void*) != 4 || (sizeof(BizFunctionInfo) == 20 && offsetof(BizFunctionInfo, funcNo) == 0 &&
                                     offsetof(BizFunctionInfo, version) == 4 && offsetof(BizFunctionInfo, entry) == 8 &&
                                     offsetof(BizFunctionInfo, reserved) == 12 &&
                                     offsetof(BizFunctionInfo, funcName) == 16),
              "BizFunctionInfo must lie at offsets 0, 4, 8, 12 and 16 of 20 bytes");

template <typename Result, typename Body>
Result Barrier(Result fallback, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void Barrier(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace
}  // namespace brixa

using brixa::Barrier;

extern "C" int32_t BRIXA_EXPORT_CALL brixa_query(void*, brixa::RequestUnpacker* request,
                                                 brixa::ResponsePacker* response) {
  return Barrier(0, [&] {
    return brixa::RunBizFunction(brixa::kFunctionName, request, response, brixa::QueryHandler,
                                 brixa::ExceptionReply);
  });
}

BRIXA_EXPORT int32_t BRIXA_EXPORT_CALL GetBizFunctionsInfo(int32_t index, BizFunctionInfo* info) {
  return Barrier(0, [&] {
    if (index != 0) return 0;
    if (info == nullptr) return 1;
    info->funcNo = brixa::kFunctionNumber;
    info->version = brixa::kFunctionVersion;
    info->entry = &brixa_query;
    info->reserved = 0;
    info->funcName = brixa::kFunctionName;
    brixa::qzWriteDebug(brixa::CQZLog::GetInstance(), "功能函数brixa_query注册成功");
    return 1;
  });
}

BRIXA_EXPORT const char* BRIXA_EXPORT_CALL GetLibVersion() { return brixa::kLibraryVersion; }

BRIXA_EXPORT void BRIXA_EXPORT_CALL SetIKnown(brixa::IKnown* known) {
  Barrier([&] {
    brixa::HostContext* context = brixa::HostContextObject();
    brixa::SetHostObjects(known, context);
    if (known == nullptr) return;
    void* proc_c = nullptr;
    known->Lookup("proc_c", &proc_c);
    if (proc_c == nullptr) return;
    void* found = context;
    static_cast<brixa::IKnown*>(proc_c)->Lookup("context", &found);
    brixa::SetHostObjects(known, static_cast<brixa::HostContext*>(found));
  });
}

BRIXA_EXPORT void BRIXA_EXPORT_CALL OnLoad(void*) {}

// OnStop and OnUnload are exported as further names of this one function.
BRIXA_EXPORT void BRIXA_EXPORT_CALL OnStart() {}

#ifndef _WIN32
BRIXA_EXPORT void OnStop() __attribute__((alias("OnStart")));
BRIXA_EXPORT void OnUnload() __attribute__((alias("OnStart")));
#endif
