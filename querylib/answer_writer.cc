#include "answer_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "brixa/answer_texts.h"
#include "brixa/xml_escape.h"

namespace brixa::querylib {
namespace {

// The texts are GBK; the head's declaration says so to any parser that
// reads them.
using answer_texts::kFieldsEnd;
using answer_texts::kHead;
using answer_texts::kTail;
constexpr std::size_t kInitialCapacity = 16 * 1024;

using xml_escape::kMaxReferenceSize;

char* WriteText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Copies byte by byte: values are short, and a call per run of kept bytes
// costs more than the copy.
char* WriteEscaped(char* out, const char* bytes, std::size_t size) {
  for (const char* end = bytes + size; bytes < end; ++bytes) {
    const auto c = static_cast<unsigned char>(*bytes);
    if (xml_escape::kMarkupAndControls.escaped[c]) {
      out = xml_escape::WriteReference(out, c);
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

// `start`, the escaped bytes and the closing '"' of an attribute, with one
// claim of room for a short value; long values go in slices, so that the
// room claimed stays small.
void AppendAttribute(ByteBuffer& out, std::string_view start, const char* bytes, std::size_t size) {
  constexpr std::size_t kSliceBytes = 64 * 1024;
  std::size_t slice = std::min(kSliceBytes, size);
  char* at = WriteText(out.Claim(start.size() + kMaxReferenceSize * slice + 1), start);
  for (;;) {
    at = WriteEscaped(at, bytes, slice);
    bytes += slice;
    size -= slice;
    if (size == 0) break;
    slice = std::min(kSliceBytes, size);
    out.Commit(at);
    at = out.Claim(kMaxReferenceSize * slice + 1);
  }
  *at++ = '"';
  out.Commit(at);
}

void AppendNumber(ByteBuffer& out, int64_t value) {
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out.Append(digits, static_cast<std::size_t>(written.ptr - digits));
}

void AppendDecimal(std::string& out, int value) {
  char digits[12];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsNameByte(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'; }

// An ASCII XML name for a column, appended: bytes that cannot be in a name
// become '_', and a name that cannot start as it does gets a leading 'F'.
void AppendXmlName(std::string& out, const std::string& column) {
  if (column.empty() || !(IsAsciiLetter(column[0]) || column[0] == '_')) out.push_back('F');
  for (char c : column) out.push_back(IsNameByte(c) ? c : '_');
}

}  // namespace

// The attribute starts ' NAME="' of the fields, one after the other in one
// text: XML names, distinct within a row (a name taken already gets "_2",
// "_3"... until it is not). Rows of a few fields are the rule, so a name is
// compared with the names before it; the text keeps its memory from one
// statement to the next.
void AnswerWriter::MakeRowPrefixes() {
  prefixes_.clear();
  prefix_ends_.clear();
  for (const FieldSpec& field : fields_) {
    const std::size_t start = prefixes_.size();
    prefixes_.push_back(' ');
    AppendXmlName(prefixes_, field.name);
    const std::size_t baseEnd = prefixes_.size();
    for (int suffix = 2; NameTaken(std::string_view(prefixes_).substr(start + 1)); ++suffix) {
      prefixes_.resize(baseEnd);
      prefixes_.push_back('_');
      AppendDecimal(prefixes_, suffix);
    }
    prefixes_.append("=\"");
    prefix_ends_.push_back(prefixes_.size());
  }
}

// Whether `name` is the name of a field before it, in prefixes_.
bool AnswerWriter::NameTaken(std::string_view name) const {
  std::size_t start = 0;
  for (std::size_t end : prefix_ends_) {
    if (std::string_view(prefixes_).substr(start + 1, end - start - 3) == name) return true;
    start = end;
  }
  return false;
}

namespace {

// A budget of 0 is none; a budget beyond what memory can hold is none too.
template <typename Count>
Count BudgetOrUnlimited(int64_t budget) {
  constexpr Count kUnlimited = std::numeric_limits<Count>::max();
  return budget <= 0 || static_cast<uint64_t>(budget) >= kUnlimited ? kUnlimited : static_cast<Count>(budget);
}

}  // namespace

AnswerWriter::AnswerWriter(const Limits& limits)
    : max_rows_(BudgetOrUnlimited<uint64_t>(limits.max_rows)),
      max_bytes_(BudgetOrUnlimited<std::size_t>(limits.max_bytes)),
      rows_(kInitialCapacity) {
  Begin({});
}

void AnswerWriter::Restart(const Limits& limits) {
  max_rows_ = BudgetOrUnlimited<uint64_t>(limits.max_rows);
  max_bytes_ = BudgetOrUnlimited<std::size_t>(limits.max_bytes);
  rows_.ReserveTotal(kInitialCapacity);
  Begin({});
}

void AnswerWriter::Begin(const std::vector<FieldSpec>& fields) {
  fields_ = fields;
  MakeRowPrefixes();
  longest_.assign(fields_.size(), 0);
  row_count_ = 0;
  rows_.Clear();
  head_room_ = HeaderBound();
  rows_.Skip(head_room_);
  byte_limit_ = max_bytes_ > std::numeric_limits<std::size_t>::max() - head_room_ ? max_bytes_
                                                                                     : max_bytes_ + head_room_;
}

void AnswerWriter::BeginRow() {
  rows_.Append("<ROW", 4);
  next_field_ = 0;
}

std::string_view AnswerWriter::StartValue(std::size_t size) {
  if (size > longest_[next_field_]) longest_[next_field_] = size;
  const std::size_t start = next_field_ == 0 ? 0 : prefix_ends_[next_field_ - 1];
  return std::string_view(prefixes_).substr(start, prefix_ends_[next_field_++] - start);
}

void AnswerWriter::AppendValue(const char* bytes, std::size_t size) {
  AppendAttribute(rows_, StartValue(size), bytes, size);
}

void AnswerWriter::AppendHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::string_view prefix = StartValue(2 * size);
  char* out = WriteText(rows_.Claim(prefix.size() + 2 * size + 1), prefix);
  for (std::size_t i = 0; i < size; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0xf];
  }
  *out++ = '"';
  rows_.Commit(out);
}

void AnswerWriter::StopOverBudget() const {
  if (row_count_ > max_rows_) throw AnswerStopped{OverRowBudget(static_cast<int64_t>(max_rows_))};
  throw AnswerStopped{OverByteBudget(static_cast<int64_t>(max_bytes_), static_cast<int64_t>(row_count_))};
}

void AnswerWriter::DecideType(std::size_t field, FieldType type) {
  if (fields_[field].type == kUndecided) fields_[field].type = type;
}

void AnswerWriter::AppendHeader(ByteBuffer& header) const {
  header.Append(kHead);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& field = fields_[i];
    AppendAttribute(header, "<FIELD attrname=\"", field.name.data(), field.name.size());
    header.Append(" fieldtype=\"");
    AppendNumber(header, field.type == kUndecided ? kString : field.type);
    header.Append("\" WIDTH=\"");
    AppendNumber(header, field.declared_width >= 0 ? field.declared_width : static_cast<int64_t>(longest_[i]));
    header.Append("\"/>\n");
  }
  header.Append(kFieldsEnd);
}

// The longest head of these fields: every byte of a name escaped, the
// longest numbers.
std::size_t AnswerWriter::HeaderBound() const {
  constexpr std::size_t kFieldLine = sizeof("<FIELD attrname=\"\" fieldtype=\"-2147483648\" WIDTH=\"-9223372036854775808\"/>\n");
  std::size_t bound = kHead.size() + kFieldsEnd.size();
  for (const FieldSpec& field : fields_) bound += kFieldLine + kMaxReferenceSize * field.name.size();
  return bound;
}

Block AnswerWriter::Finish() {
  ByteBuffer header(head_room_);
  AppendHeader(header);
  const std::size_t start = head_room_ - header.size();
  rows_.WriteAt(start, header.view());
  rows_.Append(kTail);
  if (rows_.size() - start > max_bytes_) StopOverBudget();
  return rows_.Release(start);
}

}  // namespace brixa::querylib
