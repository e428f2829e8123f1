/*
 * Generates the same trade rows for a given row count every time, holds them as text cells, and
 * turns them into a finished answer. Answer takes the cells from Values, passes them through
 * WriteTable and then calls Finish, whereas a caller with its own writer can use WriteTable alone
 * and finish it itself. The cells carry no column names, so AddRow, TradeFields and kColumns have
 * to agree on the order and number of columns.
 */
#include "answer_table.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

namespace brixa::bench {
namespace {

using querylib::AnswerWriter;
using querylib::FieldSpec;

// The texts are GBK in the binary (the target is built with brixa_gbk_texts).
constexpr std::string_view kStockNames[] = {"招商银行", "贵州茅台", "沪深300ETF", "平安银行",
                                            "中国平安"};
constexpr std::string_view kEscapedName = "R&D 科技";
constexpr int kCombis[] = {11, 12, 21};

std::vector<FieldSpec> TradeFields() {
  return {{"l_trade_no", querylib::kInteger, 10},     {"l_date", querylib::kInteger, 8},
          {"l_schema_id", querylib::kInteger, 10},    {"l_operator_no", querylib::kInteger, 10},
          {"l_basecombi_id", querylib::kInteger, 10}, {"vc_stock_code", querylib::kString, 16},
          {"vc_stock_name", querylib::kString, 32},   {"c_direction", querylib::kString, 1},
          {"l_deal_amount", querylib::kInteger, 16},  {"en_deal_price", querylib::kFloat, 12}};
}

std::string Price(std::size_t i) {
  char text[32];
  // The remainder keeps prices between 3.500 and 146.214, well inside both the buffer and the
  // declared width of 12; i = 1 gives 3.643.
  std::snprintf(text, sizeof text, "%.3f", 3.5 + static_cast<double>(i % 1000) / 7.0);
  return text;
}

void AddRow(std::vector<std::string>& cells, std::size_t i) {
  const std::string_view name = i % 100 == 99 ? kEscapedName : kStockNames[i % 5];
  // The order must follow TradeFields. For i = 99 the cells start 100, 20240116, 1, 1002, 11,
  // 600099 and the escaped name. The date adds at most 27, so it stays within January.
  cells.insert(cells.end(), {std::to_string(i + 1), std::to_string(20240101 + i % 28), std::to_string(1 + i % 3),
                             std::to_string(1001 + i % 7), std::to_string(kCombis[i % 3]),
                             std::to_string(600000 + i % 1000), std::string(name), i % 2 == 0 ? "1" : "2",
                             std::to_string(100 * (1 + i % 500)), Price(i)});
}

TableValues MakeValues(std::size_t rows) {
  TableValues values{rows, {}};
  values.cells.reserve(rows * kColumns);
  for (std::size_t i = 0; i < rows; ++i) AddRow(values.cells, i);
  return values;
}

}  // namespace

const TableValues& Values(std::size_t rows) {
  static std::map<std::size_t, TableValues> made;
  auto found = made.find(rows);
  // A map never moves its elements on insertion, so references returned earlier stay valid when
  // another row count is added.
  if (found == made.end()) found = made.emplace(rows, MakeValues(rows)).first;
  return found->second;
}

void WriteTable(AnswerWriter& writer, const TableValues& values) {
  writer.Begin(TradeFields());
  // This pointer runs on from one row to the next without a reset, so the cells must number
  // exactly rows * kColumns.
  const std::string* cell = values.cells.data();
  for (std::size_t row = 0; row < values.rows; ++row) {
    writer.BeginRow();
    for (std::size_t column = 0; column < kColumns; ++column, ++cell) writer.AppendValue(cell->data(), cell->size());
    writer.EndRow();
  }
}

const std::string& Answer(std::size_t rows) {
  static std::map<std::size_t, std::string> answers;
  auto found = answers.find(rows);
  if (found != answers.end()) return found->second;
  AnswerWriter writer;
  WriteTable(writer, Values(rows));
  // The finished text is released with free, even if copying it into the cache throws.
  const std::unique_ptr<char, decltype(&std::free)> text(writer.Finish().text, &std::free);
  return answers.emplace(rows, std::string(text.get())).first->second;
}

}  // namespace brixa::bench
