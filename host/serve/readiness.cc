#include "host/serve/readiness.h"

namespace brixa::host {

std::optional<std::string> Readiness::Check() {
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = Clock::now();
  if (!probed_at_ || now - *probed_at_ >= keep_) {
    problem_ = probe_();
    probed_at_ = Clock::now();
    ready_ = !problem_.has_value();
  }
  return problem_;
}

}  // namespace brixa::host
