// ResultSet: a DATAPACKET text read into memory, as the query library
// answers a query:
//   <DATAPACKET><METADATA><FIELD attrname="ID" fieldtype="1" WIDTH="10"/>...
//   </METADATA><ROWDATA><ROW ID="1" .../>...</ROWDATA></DATAPACKET>
// Fields come from the children of METADATA; a row's values are its
// attributes by position, the k-th one belonging to field k.
//
// Built for tables of hundreds of thousands of rows. A small answer is
// parsed in place in one copy, its values left where the parser decoded
// them. A big one is read in parts, the rows 16 KiB at a time, without the
// parser's tree of the whole answer; only the decoded values are kept, one
// after the other in one buffer. Either way rows are spans into one buffer,
// in one array, and no value is allocated on its own.
//
// Ownership and threading: a local value of the one function that reads an
// answer, used by its thread only; never copied. The text passed to Load is
// not kept.
#ifndef BRIXA_DATAPACKET_RESULT_SET_H_
#define BRIXA_DATAPACKET_RESULT_SET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brixa {

struct FieldDef {
  std::string name;       // "attrname"; empty when absent
  int32_t fieldType = 0;  // "fieldtype": the query library's code, carried into the reply
  int32_t width = 0;      // "WIDTH", carried into the reply
};

// What a cell access hands out. It belongs to the result set: the next cell
// access overwrites it, and the next Load leaves `field` dangling.
struct ResultCell {
  const FieldDef* field = nullptr;
  std::string value;
};

// Where one value lies in the result set's copy of the text.
struct ValueSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  // Replaces the table with the one `text` holds, makes row 1 current (also
  // when there are no rows) and answers 0. When the text is not well-formed XML,
  // its first node has no METADATA or no ROWDATA child, or a row has more
  // values than there are fields: -1, and the result set is empty with no
  // current row, so no part of the failed table can be used.
  int32_t Load(std::string_view text);

  uint32_t FieldCount() const { return static_cast<uint32_t>(fields_.size()); }
  uint32_t RowCount() const { return rowCount_; }
  // Throws std::out_of_range for an index not below FieldCount.
  const FieldDef& FieldAt(uint32_t index) const { return fields_.at(index); }
  const std::vector<FieldDef>& Fields() const { return fields_; }

  // The current row, counted from 1; 0 for none.
  uint32_t CurrentRow() const { return currentRow_; }
  void SetCurrentRow(uint32_t row) { currentRow_ = row; }

  // The cell of the field in the current row; null when there is no current
  // row or no such field (a negative index included).
  const ResultCell* CellAt(int32_t fieldIndex);
  // The index of the first field whose name equals `name` ignoring ASCII
  // letter case; -1 when none does.
  int32_t FindField(std::string_view name) const;
  const ResultCell* CellByName(std::string_view name);

  // The value of a field in a row counted from 1, without copying: for
  // writers that go through the whole table. Both must be in range; the
  // view lives until the next Load.
  std::string_view ValueAt(uint32_t row, uint32_t fieldIndex) const;

 private:
  void Clear();
  bool HasCurrentRow() const { return currentRow_ != 0 && currentRow_ <= rowCount_; }

  std::string text_;                // the parsed copy, where the values lie
  std::vector<FieldDef> fields_;
  std::vector<ValueSpan> values_;   // row by row, FieldCount spans each
  uint32_t rowCount_ = 0;
  uint32_t currentRow_ = 0;
  ResultCell cell_;
};

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_RESULT_SET_H_
