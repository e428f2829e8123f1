// The figures of a bench run and their two forms: lines for people and one
// JSON object for scripts.
#ifndef BRIXA_HOST_COMMANDS_BENCH_REPORT_H_
#define BRIXA_HOST_COMMANDS_BENCH_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace brixa::host {

struct LatencySummary {
  double p50_ms = 0;
  double p90_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// Nearest-rank percentiles of latencies in nanoseconds; sorts them.
LatencySummary Summarize(std::vector<int64_t>& latencies_ns);

struct BenchFigures {
  int threads = 0;
  uint64_t requests = 0;
  uint64_t warmup = 0;
  double elapsed_s = 0;
  LatencySummary latency;
  uint64_t reply_bytes = 0;
  uint64_t failures = 0;
  uint64_t misattributed = 0;
  uint64_t log_lines = 0;
};

std::string ReportText(const BenchFigures& figures);
std::string ReportJson(const BenchFigures& figures);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_BENCH_REPORT_H_
