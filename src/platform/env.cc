// The platform-independent part of Env: which Env is current, and the
// steady clock.
#include <atomic>
#include <chrono>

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

int64_t Env::SteadyMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

ScopedEnv::ScopedEnv(Env* env) : previous_(g_current.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { g_current.store(previous_, std::memory_order_release); }

}  // namespace brixa
