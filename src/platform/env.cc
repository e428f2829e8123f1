// The platform-independent part of Env: which Env is current.
#include <atomic>

#include "platform/platform.h"

namespace brixa {

const char kNewFileMarker[] = ".brixa-new-";

namespace {

std::atomic<Env*> g_current{nullptr};

}  // namespace

Env* Env::Current() {
  Env* env = g_current.load(std::memory_order_acquire);
  return env != nullptr ? env : Default();
}

ScopedEnv::ScopedEnv(Env* env) : previous_(g_current.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { g_current.store(previous_, std::memory_order_release); }

}  // namespace brixa
