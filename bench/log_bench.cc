// One log call with a statement-sized message: below the threshold (dropped)
// and at it (formatted and handed to the host's log service), beside a plain
// snprintf of the same message into an area of the logger's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"

namespace brixa::bench {
namespace {

constexpr char kFormat[] = "[CInterfaceCtrl::QueryData]SQL=%s";

const std::string& Statement() {
  static const std::string sql =
      "select a.l_basecombi_id, c.vc_combi_name, a.vc_stock_code, a.vc_stock_name, a.l_current_amount, "
      "a.en_cost_price from tposition a, tbasecombi c where c.l_basecombi_id = a.l_basecombi_id and "
      "a.l_basecombi_id = 12 order by a.l_basecombi_id, a.vc_stock_code";
  return sql;
}

void BM_LogBelowThreshold(benchmark::State& state) {
  CQZLog* log = CQZLog::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(qzWriteDebug(log, kFormat, Statement().c_str()));
  state.counters["threshold"] = log->logLevel();
}

void BM_LogAtThreshold(benchmark::State& state) {
  CQZLog* log = CQZLog::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(qzWriteError(log, kFormat, Statement().c_str()));
  state.counters["threshold"] = log->logLevel();
}

void BM_Snprintf(benchmark::State& state) {
  std::vector<char> area(CQZLog::kMessageAreaSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(area.data(), area.size(), kFormat, Statement().c_str()));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_LogBelowThreshold);
BENCHMARK(BM_LogAtThreshold);
BENCHMARK(BM_Snprintf);

}  // namespace
}  // namespace brixa::bench
