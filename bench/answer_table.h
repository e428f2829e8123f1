// The table that the micro benchmarks read and write: rows of ten columns,
// shaped like the trades of the demo database (numbers, codes, GBK names,
// prices), and its answer as the query library's own DATAPACKET writer
// writes it. One name in a hundred holds an ampersand, so that escaping is
// exercised on both sides.
#ifndef BRIXA_BENCH_ANSWER_TABLE_H_
#define BRIXA_BENCH_ANSWER_TABLE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "answer_writer.h"

namespace brixa::bench {

constexpr std::size_t kColumns = 10;

// The values of a table, row after row, as text: what a database hands the
// query library's writer.
struct TableValues {
  std::size_t rows = 0;
  std::vector<std::string> cells;  // rows * kColumns
};

// Made once per row count and kept for the life of the process.
const TableValues& Values(std::size_t rows);

// Begin, every row of `values`, no Finish.
void WriteTable(querylib::AnswerWriter& writer, const TableValues& values);

// The query library's answer for `rows` rows; made once per row count.
const std::string& Answer(std::size_t rows);

}  // namespace brixa::bench

#endif  // BRIXA_BENCH_ANSWER_TABLE_H_
