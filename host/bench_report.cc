/*
 * Reduces raw latencies to percentiles and renders a run's figures as text for reading or as JSON.
 * Summarize is separate from the two report functions, which only read f.latency, so the summary
 * has to be stored there before either is called. Both derive their rates through PerSecond from
 * the same totals and elapsed time, which keeps the two forms consistent.
 */
#include "host/bench_report.h"

#include <algorithm>
#include <cstdio>

#include "host/json.h"

namespace brixa::host {
namespace {

// A run with no measured time reports a rate of 0 rather than infinity or NaN, which JSON cannot
// represent.
double PerSecond(double amount, double seconds) { return seconds > 0 ? amount / seconds : 0; }

double Milliseconds(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// The value below which `percent` of the sorted values lie, by nearest rank.
int64_t Percentile(const std::vector<int64_t>& sorted, int percent) {
  // Adding 99 before the integer division rounds the rank up. With 10 values, 50 percent gives 599
  // / 100 = 5 and 99 percent gives 1089 / 100 = 10, the last value.
  std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  // Ranks count from 1, and the lower bound of 1 stops the subtraction from wrapping at 0 percent.
  // The vector must not be empty, which Summarize checks first.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

// Sorts the caller's vector in place, so the order in which the requests finished is lost. The
// maximum is then simply the last element.
LatencySummary Summarize(std::vector<int64_t>& latencies_ns) {
  if (latencies_ns.empty()) return {};
  std::sort(latencies_ns.begin(), latencies_ns.end());
  return {Milliseconds(Percentile(latencies_ns, 50)), Milliseconds(Percentile(latencies_ns, 90)),
          Milliseconds(Percentile(latencies_ns, 99)), Milliseconds(latencies_ns.back())};
}

std::string ReportText(const BenchFigures& f) {
  char text[1024];
  // The output is bounded by the buffer, so longer text would be cut at 1023 characters. The casts
  // make the counters match %llu on platforms where a 64-bit integer is a different type.
  std::snprintf(text, sizeof text,
                "requests         %llu in %.3f s (%d thread%s; %llu warm-up requests not counted)\n"
                "throughput       %.1f requests/s\n"
                "latency (ms)     p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n"
                "reply bytes      %llu (%.0f bytes/s)\n"
                "failure replies  %llu\n"
                "misattributed    %llu\n"
                "log lines        %llu\n",
                static_cast<unsigned long long>(f.requests), f.elapsed_s, f.threads, f.threads == 1 ? "" : "s",
                static_cast<unsigned long long>(f.warmup), PerSecond(static_cast<double>(f.requests), f.elapsed_s),
                f.latency.p50_ms, f.latency.p90_ms, f.latency.p99_ms, f.latency.max_ms,
                static_cast<unsigned long long>(f.reply_bytes),
                PerSecond(static_cast<double>(f.reply_bytes), f.elapsed_s),
                static_cast<unsigned long long>(f.failures), static_cast<unsigned long long>(f.misattributed),
                static_cast<unsigned long long>(f.log_lines));
  return text;
}

std::string ReportJson(const BenchFigures& f) {
  // The nested object is filled completely before the report takes it in.
  JsonObject latency;
  latency.AddNumber("p50", f.latency.p50_ms, 3)
      .AddNumber("p90", f.latency.p90_ms, 3)
      .AddNumber("p99", f.latency.p99_ms, 3)
      .AddNumber("max", f.latency.max_ms, 3);
  JsonObject report;
  report.AddInteger("threads", f.threads)
      .AddInteger("requests", static_cast<int64_t>(f.requests))
      .AddInteger("warmup", static_cast<int64_t>(f.warmup))
      .AddNumber("elapsed_s", f.elapsed_s, 3)
      .AddNumber("requests_per_second", PerSecond(static_cast<double>(f.requests), f.elapsed_s), 1)
      .AddObject("latency_ms", latency)
      .AddInteger("reply_bytes", static_cast<int64_t>(f.reply_bytes))
      .AddNumber("reply_bytes_per_second", PerSecond(static_cast<double>(f.reply_bytes), f.elapsed_s), 0)
      .AddInteger("failures", static_cast<int64_t>(f.failures))
      .AddInteger("misattributed", static_cast<int64_t>(f.misattributed))
      .AddInteger("log_lines", static_cast<int64_t>(f.log_lines));
  return report.str() + "\n";
}

}  // namespace brixa::host
