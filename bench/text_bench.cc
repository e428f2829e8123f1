// ReplaceNoCase over a 4 KiB statement template, as the template lookup
// fills a placeholder, beside a memcpy of the same 4 KiB (any replacement
// must at least copy the text).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/strings.h"

namespace brixa::bench {
namespace {

constexpr std::size_t kTemplateSize = 4096;

// Clauses of a template, repeated up to 4 KiB, with the placeholder in mixed
// case now and then.
std::string Template() {
  const std::string clause = " and a.l_basecombi_id = ${combiId} or a.vc_stock_code like '60%' ";
  const std::string other = " and a.l_basecombi_id = ${COMBIID} and a.l_date >= 20240101 ";
  std::string text = "select a.l_basecombi_id, a.vc_stock_code from tposition a where 1 = 1";
  while (text.size() < kTemplateSize) text += text.size() % 3 == 0 ? other : clause;
  text.resize(kTemplateSize);
  return text;
}

void BM_ReplaceNoCase4K(benchmark::State& state) {
  const std::string text = Template();
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceNoCase(text, "${combiId}", "12"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Memcpy4K(benchmark::State& state) {
  const std::string text = Template();
  std::vector<char> copy(text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ReplaceNoCase4K);
BENCHMARK(BM_Memcpy4K);

}  // namespace
}  // namespace brixa::bench
