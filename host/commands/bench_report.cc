/*
 * Turns the raw measurements of a bench run into summary figures and prints them as text or JSON.
 * Summarize must come first: it sorts the latencies and picks percentiles in milliseconds, which
 * the two report functions then format. Both take their rates from PerSecond, so text and JSON
 * start from the same values and differ only in how they round them.
 */
#include "host/commands/bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/commands/json.h"

namespace brixa::host {
namespace {

// A run too short to measure gives a rate of 0 instead of a division by zero, which would put
// infinity or NaN in the report.
double PerSecond(double amount, double seconds) { return seconds > 0 ? amount / seconds : 0; }

double Milliseconds(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// The value below which `percent` of the sorted values lie, by nearest rank.
// A figure for the JSON report, kept to `decimals` digits after the point.
double Rounded(double value, int decimals) {
  // With 3 decimals, 12.3456 is scaled to 12345.6, rounded to 12346 and scaled back to 12.346.
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

int64_t Percentile(const std::vector<int64_t>& sorted, int percent) {
  // Adding 99 rounds the division up. For 10 values, percent 90 gives 999 / 100 = 9, the ninth
  // value, and percent 99 gives 1089 / 100 = 10, the last. The values must be sorted and not
  // empty.
  std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

LatencySummary Summarize(std::vector<int64_t>& latencies_ns) {
  // Percentile and back() need at least one value, so an empty list yields a summary of zeros.
  if (latencies_ns.empty()) return {};
  std::sort(latencies_ns.begin(), latencies_ns.end());
  return {Milliseconds(Percentile(latencies_ns, 50)), Milliseconds(Percentile(latencies_ns, 90)),
          Milliseconds(Percentile(latencies_ns, 99)), Milliseconds(latencies_ns.back())};
}

std::string ReportText(const BenchFigures& f) {
  char text[1024];
  // snprintf limits the text to the buffer; a longer report would be cut, so new lines must fit in
  // its size.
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
  Json latency = {{"p50", Rounded(f.latency.p50_ms, 3)},
                  {"p90", Rounded(f.latency.p90_ms, 3)},
                  {"p99", Rounded(f.latency.p99_ms, 3)},
                  {"max", Rounded(f.latency.max_ms, 3)}};
  Json report = {
      {"threads", f.threads},
      {"requests", f.requests},
      {"warmup", f.warmup},
      {"elapsed_s", Rounded(f.elapsed_s, 3)},
      {"requests_per_second", Rounded(PerSecond(static_cast<double>(f.requests), f.elapsed_s), 1)},
      {"latency_ms", latency},
      {"reply_bytes", f.reply_bytes},
      {"reply_bytes_per_second", Rounded(PerSecond(static_cast<double>(f.reply_bytes), f.elapsed_s), 0)},
      {"failures", f.failures},
      {"misattributed", f.misattributed},
      {"log_lines", f.log_lines},
  };
  return JsonLine(report);
}

}  // namespace brixa::host
