// A plug-in that ends the host process as it starts, as the real one does on
// a refused connection: OnStart writes texts on standard output, flushing
// each but the last, and calls exit(-1). What it wrote must still reach the
// host's standard error, each a line, in order.
#include <cstdio>
#include <cstdlib>

#include "brixa/host_interfaces.h"

namespace {

constexpr int kNumberedTexts = 100;

}  // namespace

extern "C" {

int32_t BRIXA_EXPORT_CALL GetBizFunctionsInfo(int32_t, BizFunctionInfo*) { return 0; }
const char* BRIXA_EXPORT_CALL GetLibVersion() { return "exiting"; }
void BRIXA_EXPORT_CALL SetIKnown(brixa::IKnown*) {}
void BRIXA_EXPORT_CALL OnLoad(void*) {}
void BRIXA_EXPORT_CALL OnStop() {}
void BRIXA_EXPORT_CALL OnUnload() {}

void BRIXA_EXPORT_CALL OnStart() {
  // "退出前" in GBK.
  std::fputs("\xcd\xcb\xb3\xf6\xc7\xb0", stdout);
  std::fflush(stdout);
  for (int text = 1; text <= kNumberedTexts; ++text) {
    std::printf("text %d", text);
    std::fflush(stdout);
  }
  std::fputs("unflushed text", stdout);
  std::exit(-1);
}

}  // extern "C"
