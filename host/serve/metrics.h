// The counters of brixa-host serve, written in the Prometheus text format.
#ifndef BRIXA_HOST_SERVE_METRICS_H_
#define BRIXA_HOST_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/serve/failure_reason.h"

namespace brixa::host {

// Upper bounds of the latency histogram's buckets, in seconds.
constexpr std::array<double, 14> kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                    0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// The most query names with a latency histogram of their own; the queries of
// further names, and of names not listed, share the label "(other)".
constexpr std::size_t kMostQueryNames = 50;

// Queries per latency bucket, and their sum. Safe from many threads.
class LatencyHistogram {
 public:
  void Add(std::chrono::nanoseconds latency);
  // The samples NAME_bucket{LABELSle="..."}, NAME_sum{...}, NAME_count{...};
  // `labels` is empty or ends with a comma.
  std::string Samples(const std::string& name, const std::string& labels) const;

 private:
  std::atomic<uint64_t> sum_ns_{0};
  // Not cumulative; the last bucket is beyond every bound.
  std::array<std::atomic<uint64_t>, kLatencyBuckets.size() + 1> buckets_{};
};

// Safe to use from many threads; SetQueryNames before the first query.
class ServeMetrics {
 public:
  // The query names (UTF-8) with a histogram of their own, the first
  // kMostQueryNames of them.
  void SetQueryNames(const std::vector<std::string>& names);
  // A query has reached the plug-in.
  void Begin() { ++in_flight_; }
  // A begun query of `query_name` (UTF-8; empty when it names none) has its
  // reply; `failure` holds the reason of a failure reply.
  void End(const std::string& query_name, std::chrono::nanoseconds latency, std::size_t reply_bytes,
           std::optional<FailureReason> failure);
  // A reply of any route, a refusal among them, has been written.
  void CountResponse(int status);
  // The bytes of a query's body that was made while it was written (End
  // counted none of them).
  void CountStreamedBytes(std::size_t bytes) { reply_bytes_ += bytes; }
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
  std::string NamedLatencies() const;

  std::atomic<int64_t> in_flight_{0};
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> failures_{0};
  std::array<std::atomic<uint64_t>, kFailureReasonLabels.size()> failures_by_reason_{};
  std::atomic<uint64_t> reply_bytes_{0};
  std::atomic<bool> ready_{false};
  std::atomic<uint64_t> reconnects_{0};
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> held_answered_{0};
  LatencyHistogram latency_;
  // Set once before serving, then only read.
  std::map<std::string, std::size_t> name_index_;
  std::vector<std::string> names_;  // by index; "(other)" last
  std::vector<std::unique_ptr<LatencyHistogram>> named_latency_;
  // Replies by status, from 100 to 599.
  std::array<std::atomic<uint64_t>, 500> responses_{};
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_METRICS_H_
