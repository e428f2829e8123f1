/*
 * Keeps the running counts of a query server and writes them out as Prometheus text. End takes a
 * finished query, updates the totals and adds its latency to the overall histogram and, once
 * SetQueryNames has run, to one histogram chosen by query name. Text reads the atomics one by one
 * without a lock, so a scrape during traffic can show totals that are a query apart. The name
 * tables are plain containers, which is why SetQueryNames has to finish before other threads call
 * End or Text.
 */
#include "host/serve/metrics.h"

#include <algorithm>
#include <cstdio>

namespace brixa::host {
namespace {

// SetQueryNames puts this label last and skips a listed query of the same name, so the series
// appears once.
constexpr char kOtherNames[] = "(other)";

std::string Sample(const std::string& name, const std::string& value) { return name + " " + value + "\n"; }

std::string Header(const std::string& name, const char* type, const char* help) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Nine significant digits at most, without trailing zeros: 0.0005 stays "0.0005" and 10.0 gives
// "10". A large sum is rounded, 12345678.9012 to "12345678.9".
std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// A label's value as the text format writes it: \, " and line ends escaped.
std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    // The line end itself must not reach the output, since it would cut the sample in two; the
    // continue skips the append below.
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

}  // namespace

void LatencyHistogram::Add(std::chrono::nanoseconds latency) {
  sum_ns_ += static_cast<uint64_t>(latency.count());
  double seconds = std::chrono::duration<double>(latency).count();
  // The first bound not below the latency, so a latency equal to a bound counts under it, as "le"
  // demands. 3 ms goes to index 3 (0.005); 12 s finds no bound and gives index 14, the extra last
  // bucket.
  auto bucket = std::lower_bound(kLatencyBuckets.begin(), kLatencyBuckets.end(), seconds);
  ++buckets_[static_cast<std::size_t>(bucket - kLatencyBuckets.begin())];
}

// Turns the separate bucket counts into running totals: counts 2, 0, 1 are written as 2, 2, 3. The
// +Inf sample and _count use the same total, so they agree even while Add runs.
std::string LatencyHistogram::Samples(const std::string& name, const std::string& labels) const {
  std::string text;
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    cumulative += buckets_[i];
    text += Sample(name + "_bucket{" + labels + "le=\"" + Decimal(kLatencyBuckets[i]) + "\"}",
                   std::to_string(cumulative));
  }
  cumulative += buckets_.back();
  text += Sample(name + "_bucket{" + labels + "le=\"+Inf\"}", std::to_string(cumulative));
  // _sum and _count carry no "le", so the trailing comma goes: query="a", becomes {query="a"}, and
  // empty labels give no braces.
  const std::string own = labels.empty() ? "" : "{" + labels.substr(0, labels.size() - 1) + "}";
  text += Sample(name + "_sum" + own, Decimal(static_cast<double>(sum_ns_) / 1e9));
  text += Sample(name + "_count" + own, std::to_string(cumulative));
  return text;
}

void ServeMetrics::SetQueryNames(const std::vector<std::string>& names) {
  name_index_.clear();
  names_.clear();
  for (const std::string& name : names) {
    if (names_.size() == kMostQueryNames) break;
    // The index stored is the position that push_back fills next, which keeps name_index_ and
    // names_ in step. A duplicate fails to insert and takes up none of the places.
    if (name == kOtherNames || !name_index_.emplace(name, names_.size()).second) continue;
    names_.push_back(name);
  }
  names_.push_back(kOtherNames);
  named_latency_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) named_latency_.push_back(std::make_unique<LatencyHistogram>());
}

// Each call must follow one Begin, or the in-flight gauge drifts. The value of a failure reason
// serves as its index into the counts.
void ServeMetrics::End(const std::string& query_name, std::chrono::nanoseconds latency, std::size_t reply_bytes,
                       std::optional<FailureReason> failure) {
  --in_flight_;
  ++requests_;
  if (failure) {
    ++failures_;
    ++failures_by_reason_[static_cast<std::size_t>(*failure)];
  }
  reply_bytes_ += reply_bytes;
  latency_.Add(latency);
  // Without SetQueryNames there is no "(other)" entry, and names_.size() - 1 below would wrap
  // around.
  if (named_latency_.empty()) return;
  auto named = name_index_.find(query_name);
  named_latency_[named != name_index_.end() ? named->second : names_.size() - 1]->Add(latency);
}

void ServeMetrics::CountResponse(int status) {
  // Status 404 is counted at index 304; a status outside 100 to 599 is ignored, as it has no slot.
  if (status >= 100 && status < 600) ++responses_[static_cast<std::size_t>(status - 100)];
}

std::string ServeMetrics::NamedLatencies() const {
  const std::string histogram = "brixa_query_name_duration_seconds";
  std::string text = Header(histogram, "histogram",
                            "Time from a query's arrival at the plug-in to its reply, by query name (the template "
                            "listing's names when serve started; others as (other)).");
  for (std::size_t i = 0; i < names_.size(); ++i) {
    text += named_latency_[i]->Samples(histogram, "query=\"" + LabelValue(names_[i]) + "\",");
  }
  return text;
}

std::string ServeMetrics::Text() const {
  std::string text;
  text += Header("brixa_query_requests_total", "counter", "Queries answered by the plug-in.");
  text += Sample("brixa_query_requests_total", std::to_string(requests_));
  text += Header("brixa_query_failure_replies_total", "counter", "Replies whose status code is -1.");
  text += Sample("brixa_query_failure_replies_total", std::to_string(failures_));
  const std::string reasons = "brixa_query_failure_reasons_total";
  text += Header(reasons, "counter",
                 "Failure replies by reason: the time limit, the row or byte budget, memory, a database that "
                 "could not be reached, no template of the name, or another.");
  // Reasons with a count of zero are written too, so their series exist before the first failure.
  for (std::size_t i = 0; i < kFailureReasonLabels.size(); ++i) {
    text += Sample(reasons + "{reason=\"" + kFailureReasonLabels[i] + "\"}", std::to_string(failures_by_reason_[i]));
  }
  text += Header("brixa_query_reply_bytes_total", "counter", "Bytes of query replies sent.");
  text += Sample("brixa_query_reply_bytes_total", std::to_string(reply_bytes_));
  text += Header("brixa_query_requests_in_flight", "gauge", "Queries with the plug-in now.");
  text += Sample("brixa_query_requests_in_flight", std::to_string(in_flight_));
  const std::string histogram = "brixa_query_duration_seconds";
  text += Header(histogram, "histogram", "Time from a query's arrival at the plug-in to its reply.");
  text += latency_.Samples(histogram, "");
  if (!names_.empty()) text += NamedLatencies();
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
    // Skipping unused statuses keeps a scrape from carrying 500 mostly zero lines.
    if (responses_[i] == 0) continue;
    text += Sample(responses + "{status=\"" + std::to_string(i + 100) + "\"}", std::to_string(responses_[i]));
  }
  return text;
}

}  // namespace brixa::host
