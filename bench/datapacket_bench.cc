// The DATAPACKET path of one request, in MB/s of answer text: the query
// library writing the answer, the plug-in writing the reply from it in one
// pass (and, for comparison, reading it into a ResultSet and writing the
// reply from that), each beside its floor on the same bytes (a memcpy, and
// RapidXml's parse alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "answer_table.h"
#include "datapacket/reply_writer.h"
#include "datapacket/reply_from_answer.h"
#include "query/interface_ctrl.h"
#include "query/request_status.h"
#include "datapacket/result_set.h"
#include "datapacket/xml_document.h"

namespace brixa::bench {
namespace {

void RowCounts(benchmark::internal::Benchmark* b) {
  for (int rows : {1, 100, 10000, 200000}) b->Arg(rows);
  b->Unit(benchmark::kMicrosecond);
}

const std::string& AnswerFor(const benchmark::State& state) { return Answer(static_cast<std::size_t>(state.range(0))); }

void CountAnswerBytes(benchmark::State& state) {
  const std::size_t size = AnswerFor(state).size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["answer_bytes"] = static_cast<double>(size);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& answer = AnswerFor(state);
  std::vector<char> copy(answer.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), answer.data(), answer.size());
    benchmark::ClobberMemory();
  }
  CountAnswerBytes(state);
}

// The parse in place needs a fresh copy each time: the copy is not timed.
template <class Parse>
void TimeParses(benchmark::State& state, Parse parse) {
  const std::string& answer = AnswerFor(state);
  std::vector<char> text(answer.size() + 1);
  for (auto _ : state) {
    std::memcpy(text.data(), answer.c_str(), text.size());
    const auto start = std::chrono::steady_clock::now();
    parse(text.data());
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  CountAnswerBytes(state);
}

// RapidXml alone: a document on the heap, as a reader needs one, parsed in
// its default mode and released.
void BM_RapidXmlParse(benchmark::State& state) {
  TimeParses(state, [](char* text) {
    auto document = std::make_unique<XmlDocument>();
    document->parse<rapidxml::parse_default>(text);
    benchmark::DoNotOptimize(document->first_node());
  });
}

// The plug-in's parse: its limits' pre-scan, then RapidXml.
void BM_ParseXmlInPlace(benchmark::State& state) {
  TimeParses(state, [](char* text) { benchmark::DoNotOptimize(ParseXmlInPlace(text)); });
}

void BM_Load(benchmark::State& state) {
  const std::string& answer = AnswerFor(state);
  for (auto _ : state) {
    ResultSet table;
    benchmark::DoNotOptimize(table.Load(answer));
  }
  CountAnswerBytes(state);
}

void BM_WriteDataPacket(benchmark::State& state) {
  ResultSet table;
  table.Load(AnswerFor(state));
  for (auto _ : state) benchmark::DoNotOptimize(WriteDataPacket(BuildStatusElement(), table));
  CountAnswerBytes(state);
}

void BM_LoadAndWrite(benchmark::State& state) {
  const std::string& answer = AnswerFor(state);
  for (auto _ : state) {
    ResultSet table;
    table.Load(answer);
    benchmark::DoNotOptimize(WriteDataPacket(BuildStatusElement(), table));
  }
  CountAnswerBytes(state);
}

// Load, the reply and the debug line of the whole answer, which the
// threshold drops.
void BM_BuildDataPacket(benchmark::State& state) {
  const std::string& answer = AnswerFor(state);
  for (auto _ : state) benchmark::DoNotOptimize(CInterfaceCtrl::BuildDataPacket(answer));
  CountAnswerBytes(state);
}

// The one-pass path: the reply straight from the answer, as BuildDataPacket
// writes it for the query library's answers.
void BM_ReplyFromAnswer(benchmark::State& state) {
  const std::string& answer = AnswerFor(state);
  const std::string status = BuildStatusElement();
  for (auto _ : state) {
    std::string reply;
    benchmark::DoNotOptimize(WriteReplyFromAnswer(status, answer, &reply));
  }
  CountAnswerBytes(state);
}

// The query library's writer from the first value to the finished text.
void BM_QuerylibAnswerWriter(benchmark::State& state) {
  const TableValues& values = Values(static_cast<std::size_t>(state.range(0)));
  querylib::AnswerWriter writer;
  for (auto _ : state) {
    WriteTable(writer, values);
    std::free(writer.Finish().text);
  }
  CountAnswerBytes(state);
}

BENCHMARK(BM_Memcpy)->Apply(RowCounts);
BENCHMARK(BM_RapidXmlParse)->Apply(RowCounts)->UseManualTime();
BENCHMARK(BM_ParseXmlInPlace)->Apply(RowCounts)->UseManualTime();
BENCHMARK(BM_Load)->Apply(RowCounts);
BENCHMARK(BM_WriteDataPacket)->Apply(RowCounts);
BENCHMARK(BM_LoadAndWrite)->Apply(RowCounts);
BENCHMARK(BM_BuildDataPacket)->Apply(RowCounts);
BENCHMARK(BM_ReplyFromAnswer)->Apply(RowCounts);
BENCHMARK(BM_QuerylibAnswerWriter)->Apply(RowCounts);

}  // namespace
}  // namespace brixa::bench
