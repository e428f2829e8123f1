#include "datapacket/result_set.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "datapacket/answer_layout.h"
#include "datapacket/xml_document.h"
#include "util/strings.h"

namespace brixa {
namespace {

// Where Load puts the table it reads: every row adds FieldCount spans to
// `values`. The values themselves stay where the parser decoded them when
// it parsed `text` itself (valuesInText); otherwise they are copied one
// after the other into `text`.
struct TableSink {
  std::vector<FieldDef>& fields;
  std::string& text;
  std::vector<ValueSpan>& values;
  uint32_t& rowCount;
  bool valuesInText = false;

  // Takes the row's attribute values by position; false when it has more
  // values than there are fields. Missing trailing values are empty.
  bool AddRow(const XmlNode& row) {
    std::size_t taken = 0;
    for (const XmlAttribute* attribute = row.first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute(), ++taken) {
      if (taken == fields.size()) return false;
      values.push_back(Keep(*attribute));
    }
    values.resize(values.size() + fields.size() - taken);
    ++rowCount;
    return true;
  }

  ValueSpan Keep(const XmlAttribute& attribute) {
    const std::size_t size = attribute.value_size();
    if (valuesInText) return ValueSpan{static_cast<std::size_t>(attribute.value() - text.data()), size};
    const std::size_t offset = text.size();
    text.append(attribute.value(), size);
    return ValueSpan{offset, size};
  }

  // Makes room at once for the whole table, judged by a part of it read so
  // far (`part` of `whole` bytes), an eighth more: growing step by step
  // would copy the table over and over and leave the smaller blocks behind
  // in the heap. Never more than the text can hold: its values, and twice
  // its size in spans.
  void ReserveFor(std::size_t part, std::size_t whole) {
    const double scale = static_cast<double>(whole) / static_cast<double>(part) * 1.125;
    values.reserve(std::min(static_cast<std::size_t>(static_cast<double>(values.size()) * scale),
                            whole * 2 / sizeof(ValueSpan)));
    text.reserve(std::min(static_cast<std::size_t>(static_cast<double>(text.size()) * scale), whole));
  }
};

// Any document RapidXml reads, parsed at once in the sink's own copy of
// it. Every child node of ROWDATA is a row, also text or CDATA, whose values
// stay empty.
bool ReadWhole(std::string_view text, TableSink& sink) {
  sink.text = text;
  sink.valuesInText = true;
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(sink.text.data());
  const TableNodes table = FindTableNodes(document.get());
  if (table.metadata == nullptr || table.rowdata == nullptr) return false;
  sink.fields = ReadFieldDefs(*table.metadata);
  const std::size_t rows = CountChildren(*table.rowdata);
  const std::size_t fields = sink.fields.size();
  if (fields != 0 && rows > sink.values.max_size() / fields) return false;
  sink.values.reserve(rows * fields);
  for (const XmlNode* row = table.rowdata->first_node(); row != nullptr; row = row->next_sibling()) {
    if (!sink.AddRow(*row)) return false;
  }
  return true;
}

// Rows are parsed about this many bytes at a time: the tree of one chunk
// stays within the memory pool a RapidXml document starts with.
constexpr std::size_t kChunkSize = 16 * 1024;

// Rows parsed as a document of their own, as RapidXml reads them inside
// ROWDATA; false where that reading could differ (a NUL byte or a byte order
// mark, which a document reads otherwise; rows with child nodes, whose depth
// counts from the document element) or the text is not well-formed there.
bool ReadRowChunk(std::string& chunk, TableSink& sink) {
  if (chunk.find('\0') != std::string::npos || chunk.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(chunk.data());
  if (document == nullptr) return false;
  for (const XmlNode* row = document->first_node(); row != nullptr; row = row->next_sibling()) {
    if (row->first_node() != nullptr || !sink.AddRow(*row)) return false;
  }
  return true;
}

// Where the chunk that starts at `at` ends: after the first "/>" at least
// kChunkSize bytes on, or at the end of the rows. A chunk that ends inside
// a node fails to parse.
std::size_t ChunkEnd(std::string_view rows, std::size_t at) {
  if (rows.size() - at <= kChunkSize) return rows.size();
  const std::size_t close = rows.find("/>", at + kChunkSize);
  return close == std::string_view::npos ? rows.size() : close + 2;
}

// The first chunk tells how much room the whole table will take.
bool ReadRowChunks(std::string_view rows, TableSink& sink) {
  std::string chunk;
  for (std::size_t at = 0; at < rows.size();) {
    const std::size_t end = ChunkEnd(rows, at);
    chunk.assign(rows.substr(at, end - at));
    if (!ReadRowChunk(chunk, sink)) return false;
    if (at == 0) sink.ReserveFor(end, rows.size());
    at = end;
  }
  return true;
}

// A text of the query library's layout, read without ever holding the tree
// of all rows: the rest of the document first, then the rows a chunk at a
// time, each reading as it would in the whole text. False when the text is
// not of this form; the whole text then decides.
bool ReadInChunks(std::string_view text, TableSink& sink) {
  if (text.size() <= kChunkSize) return false;  // one parse costs less
  AnswerLayout layout;
  if (!ReadAnswerLayout(text, &layout)) return false;
  sink.fields = std::move(layout.fields);
  return ReadRowChunks(text.substr(layout.rowsBegin, layout.rowsEnd - layout.rowsBegin), sink);
}

}  // namespace

int32_t ResultSet::Load(std::string_view text) {
  Clear();
  TableSink sink{fields_, text_, values_, rowCount_};
  bool read = ReadInChunks(text, sink);
  if (!read) {
    Clear();
    read = ReadWhole(text, sink);
  }
  if (!read) {
    Clear();
    return -1;
  }
  currentRow_ = 1;
  return 0;
}

const ResultCell* ResultSet::CellAt(int32_t fieldIndex) {
  const uint32_t index = static_cast<uint32_t>(fieldIndex);
  if (!HasCurrentRow() || index >= FieldCount()) return nullptr;
  cell_.field = &fields_[index];
  cell_.value.assign(ValueAt(currentRow_, index));
  return &cell_;
}

int32_t ResultSet::FindField(std::string_view name) const {
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    const std::string& candidate = fields_[index].name;
    if (candidate.size() == name.size() && MatchAt(candidate.data(), name.data(), name.size(), true)) {
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}

const ResultCell* ResultSet::CellByName(std::string_view name) { return CellAt(FindField(name)); }

std::string_view ResultSet::ValueAt(uint32_t row, uint32_t fieldIndex) const {
  const ValueSpan& span = values_[(static_cast<std::size_t>(row) - 1) * fields_.size() + fieldIndex];
  return std::string_view(text_.data() + span.offset, span.length);
}

void ResultSet::Clear() {
  currentRow_ = 0;
  fields_.clear();
  values_.clear();
  rowCount_ = 0;
  text_.clear();
}

}  // namespace brixa
