/*
 * Caches a probe's answer, problem or success alike, under one mutex.
 */
#include "host/serve/readiness.h"

namespace brixa::host {

std::optional<std::string> Readiness::Check() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!probed_at_ || Clock::now() - *probed_at_ >= keep_) {
    problem_ = probe_();
    // Taken after the probe, so its running time does not count towards keep_.
    probed_at_ = Clock::now();
  }
  return problem_;
}

}  // namespace brixa::host
