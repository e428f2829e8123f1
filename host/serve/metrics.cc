#include "host/serve/metrics.h"

#include <algorithm>
#include <cstdio>

namespace brixa::host {
namespace {

std::string Sample(const std::string& name, const std::string& value) { return name + " " + value + "\n"; }

std::string Header(const std::string& name, const char* type, const char* help) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

void ServeMetrics::End(std::chrono::nanoseconds latency, std::size_t reply_bytes, bool failure) {
  --in_flight_;
  ++requests_;
  failures_ += failure ? 1 : 0;
  reply_bytes_ += reply_bytes;
  latency_sum_ns_ += static_cast<uint64_t>(latency.count());
  double seconds = std::chrono::duration<double>(latency).count();
  auto bucket = std::lower_bound(kLatencyBuckets.begin(), kLatencyBuckets.end(), seconds);
  ++buckets_[static_cast<std::size_t>(bucket - kLatencyBuckets.begin())];
}

void ServeMetrics::CountResponse(int status) {
  if (status >= 100 && status < 600) ++responses_[static_cast<std::size_t>(status - 100)];
}

std::string ServeMetrics::Text() const {
  std::string text;
  text += Header("brixa_query_requests_total", "counter", "Queries answered by the plug-in.");
  text += Sample("brixa_query_requests_total", std::to_string(requests_));
  text += Header("brixa_query_failure_replies_total", "counter", "Replies whose status code is -1.");
  text += Sample("brixa_query_failure_replies_total", std::to_string(failures_));
  text += Header("brixa_query_reply_bytes_total", "counter", "Bytes of query replies sent.");
  text += Sample("brixa_query_reply_bytes_total", std::to_string(reply_bytes_));
  text += Header("brixa_query_requests_in_flight", "gauge", "Queries with the plug-in now.");
  text += Sample("brixa_query_requests_in_flight", std::to_string(in_flight_));
  const std::string histogram = "brixa_query_duration_seconds";
  text += Header(histogram, "histogram", "Time from a query's arrival at the plug-in to its reply.");
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    cumulative += buckets_[i];
    text += Sample(histogram + "_bucket{le=\"" + Decimal(kLatencyBuckets[i]) + "\"}", std::to_string(cumulative));
  }
  cumulative += buckets_.back();
  text += Sample(histogram + "_bucket{le=\"+Inf\"}", std::to_string(cumulative));
  text += Sample(histogram + "_sum", Decimal(static_cast<double>(latency_sum_ns_) / 1e9));
  text += Sample(histogram + "_count", std::to_string(cumulative));
  text += Header("brixa_serve_ready", "gauge", "1 while the plug-in reaches its database (GET /ready), else 0.");
  text += Sample("brixa_serve_ready", ready_ ? "1" : "0");
  text += Header("brixa_serve_reconnects_total", "counter",
                 "Reconnects after a lost connection: the plug-in's records of them (at loglevel 0), or the "
                 "database answering serve's probe again after it did not.");
  text += Sample("brixa_serve_reconnects_total", std::to_string(reconnects_));
  text += Header("brixa_serve_held_queries_total", "counter",
                 "Template queries held (--ride-through) while the database could not be reached.");
  text += Sample("brixa_serve_held_queries_total", std::to_string(held_));
  text += Header("brixa_serve_held_queries_answered_total", "counter",
                 "Held template queries that got their reply once the database answered again.");
  text += Sample("brixa_serve_held_queries_answered_total", std::to_string(held_answered_));
  const std::string responses = "brixa_serve_responses_total";
  text += Header(responses, "counter", "HTTP replies by status, refusals included.");
  for (std::size_t i = 0; i < responses_.size(); ++i) {
    if (responses_[i] == 0) continue;
    text += Sample(responses + "{status=\"" + std::to_string(i + 100) + "\"}", std::to_string(responses_[i]));
  }
  return text;
}

}  // namespace brixa::host
