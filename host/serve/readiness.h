// Whether brixa-host serve is ready for queries: its plug-in reaches the
// database. A probe (a statement through the plug-in) runs at most once a
// `keep`; the callers in between take its answer, and those that come while
// it runs wait for it, so a load balancer's probes do not load the database.
//
// Threading: Check from any thread on which the probe may run (a query
// slot: it calls the plug-in).
#ifndef BRIXA_HOST_SERVE_READINESS_H_
#define BRIXA_HOST_SERVE_READINESS_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace brixa::host {

class Readiness {
 public:
  // The problem (UTF-8), or nullopt when the database answered.
  using Probe = std::function<std::optional<std::string>()>;
  using Clock = std::chrono::steady_clock;

  Readiness(Probe probe, Clock::duration keep) : probe_(std::move(probe)), keep_(keep) {}

  // The answer of a probe no older than `keep`.
  std::optional<std::string> Check();

 private:
  const Probe probe_;
  const Clock::duration keep_;
  std::mutex lock_;  // held while a probe runs
  std::optional<Clock::time_point> probed_at_;
  std::optional<std::string> problem_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_READINESS_H_
