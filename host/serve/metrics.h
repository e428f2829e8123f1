// The counters of brixa-host serve, written in the Prometheus text format.
#ifndef BRIXA_HOST_SERVE_METRICS_H_
#define BRIXA_HOST_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace brixa::host {

// Upper bounds of the latency histogram's buckets, in seconds.
constexpr std::array<double, 14> kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                    0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// Safe to use from many threads.
class ServeMetrics {
 public:
  // A query has reached the plug-in.
  void Begin() { ++in_flight_; }
  // A begun query has its reply.
  void End(std::chrono::nanoseconds latency, std::size_t reply_bytes, bool failure);
  // A reply of any route, a refusal among them, has been written.
  void CountResponse(int status);
  // What the last readiness probe found.
  void SetReady(bool ready) { ready_ = ready; }
  // The plug-in logged that it connected again after a lost connection.
  void CountReconnect() { ++reconnects_; }
  // A query held over a database that could not be reached (--ride-through),
  // and one of those answered once the database was back.
  void CountHeld() { ++held_; }
  void CountHeldAnswered() { ++held_answered_; }

  std::string Text() const;

 private:
  std::atomic<int64_t> in_flight_{0};
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> failures_{0};
  std::atomic<uint64_t> reply_bytes_{0};
  std::atomic<uint64_t> latency_sum_ns_{0};
  std::atomic<bool> ready_{false};
  std::atomic<uint64_t> reconnects_{0};
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> held_answered_{0};
  // Queries per bucket, not cumulative; the last one is beyond every bound.
  std::array<std::atomic<uint64_t>, kLatencyBuckets.size() + 1> buckets_{};
  // Replies by status, from 100 to 599.
  std::array<std::atomic<uint64_t>, 500> responses_{};
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_METRICS_H_
