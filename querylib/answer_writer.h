// Writes the DATAPACKET answer of one statement, for every backend: the
// backend announces the fields, then hands over the rows value by value, in
// field order; Finish puts the METADATA in front (the widths of fields
// without a declared width are known only after the last row) and hands out
// the text.
//
// Values are escaped straight into one growing buffer: nothing is allocated
// per value. The budgets of rows and bytes are checked at the end of each
// row: the row that passes one throws AnswerStopped (limits.h), and so does
// Finish when the whole text passes the bytes. Memory that runs out throws
// std::bad_alloc. Not thread-safe; one writer serves one statement run at a time.
#ifndef BRIXA_QUERYLIB_ANSWER_WRITER_H_
#define BRIXA_QUERYLIB_ANSWER_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "limits.h"

namespace brixa::querylib {

// The fieldtype codes of the answers.
enum FieldType : int32_t {
  kUndecided = 0,  // the backend decides from the values (DecideType); string if it never does
  kString = 1,
  kInteger = 2,
  kFloat = 3,
  kDateTime = 4,
  kBinary = 5,
};

// One column of a statement's result.
struct FieldSpec {
  std::string name;  // the column's name as the database gives it
  FieldType type = kUndecided;
  int32_t declared_width = -1;  // -1: the database knows none; WIDTH is then the longest value
};

class AnswerWriter {
 public:
  // Answers of at most `limits.max_rows` rows and `limits.max_bytes` bytes
  // of text (0: no limit).
  explicit AnswerWriter(const Limits& limits = {});

  // Starts a new run under `limits`, as a writer made afresh with them
  // would, keeping the memory of the runs before (the fields, their names
  // and widths); a context's writer serves run after run.
  void Restart(const Limits& limits);

  // Starts the answer of a statement afresh, forgetting any rows written
  // before. Without a call the answer has no fields and no rows.
  void Begin(const std::vector<FieldSpec>& fields);
  void BeginRow();
  // The value of the next field of the row: bytes as they are, escaped here.
  void AppendValue(const char* bytes, std::size_t size);
  // Binary values are written as lower-case hexadecimal digits.
  void AppendHex(const unsigned char* bytes, std::size_t size);
  void AppendNull() { AppendValue("", 0); }
  void EndRow() {
    rows_.Append("/>\n", 3);
    if (++row_count_ > max_rows_ || rows_.size() > byte_limit_) StopOverBudget();
  }
  // The rows of the current statement so far.
  int64_t row_count() const { return static_cast<int64_t>(row_count_); }
  // Gives an undecided field its type; a decided one keeps its own.
  void DecideType(std::size_t field, FieldType type);
  // The finished answer, NUL-terminated, in a block allocated with
  // std::malloc (the text a few bytes into it): the caller owns it. The
  // writer is empty afterwards.
  Block Finish();

 private:
  // Counts the value toward its field's width; the field's attribute start.
  std::string_view StartValue(std::size_t size);
  void MakeRowPrefixes();
  bool NameTaken(std::string_view name) const;
  void AppendHeader(ByteBuffer& header) const;
  std::size_t HeaderBound() const;
  [[noreturn]] void StopOverBudget() const;

  std::vector<FieldSpec> fields_;
  // ' NAME="' of every field, the start of its attribute in a ROW, one
  // after the other; prefix_ends_[i] is where field i's ends.
  std::string prefixes_;
  std::vector<std::size_t> prefix_ends_;
  std::vector<std::size_t> longest_;
  std::size_t next_field_ = 0;
  // The budgets, the largest values where there is none: one comparison
  // each per row.
  uint64_t max_rows_;
  std::size_t max_bytes_;
  uint64_t row_count_ = 0;
  // The rows follow room for the longest head the fields can have, so that
  // Finish writes the head in front of them without moving them: the text
  // starts where the head does.
  std::size_t head_room_ = 0;
  std::size_t byte_limit_ = 0;  // max_bytes_ and the head's room
  ByteBuffer rows_;
};

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_ANSWER_WRITER_H_
