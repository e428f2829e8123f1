/*
 * Reads a finished reply from front to back without building a tree. ReadHead must come first: it
 * moves at_ over the status element and the field definitions, then sets rows_ to a reader over
 * the row text. NextRow takes one row per call and leaves its values in values_ by position. A
 * malformed row shows up only there, since ReadHead checks just where the rows begin and end.
 */
#include "datapacket/reply_reader.h"

#include <charconv>

#include "util/decimal_int.h"

namespace brixa {
namespace {

constexpr std::string_view kNotOfTheForm = "the reply is not a DATAPACKET document: ";

// A whole decimal number, as the status element's code must be.
bool ReadCode(std::string_view text, int32_t* code) {
  // from_chars stops at the first byte it cannot use, so the end is compared too: 12 passes, 12a
  // does not.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *code);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// Keeps the first problem reported. Dropping rows_ makes later NextRow calls return false at once.
bool ReplyReader::Fail(std::string_view what) {
  if (problem_.empty()) problem_.append(kNotOfTheForm).append(what);
  rows_.reset();
  return false;
}

void ReplyReader::SkipWhiteSpace() {
  while (at_ < reply_.size() && IsXmlWhiteSpace(reply_[at_])) ++at_;
}

// White space stays skipped even without a match, so callers can try alternatives one after the
// other.
bool ReplyReader::Take(std::string_view text) {
  SkipWhiteSpace();
  if (reply_.substr(at_, text.size()) != text) return false;
  at_ += text.size();
  return true;
}

bool ReplyReader::ReadHead() {
  if (!Take("<DATAPACKET>")) return Fail("it does not begin with <DATAPACKET>");
  if (!ReadStatus()) return false;
  // A reply may end after its status element; rows_ then stays unset and NextRow finds no rows,
  // without a problem.
  if (Take("</DATAPACKET>")) {
    SkipWhiteSpace();
    return at_ == reply_.size() || Fail("something follows </DATAPACKET>");
  }
  return ReadFields() && FindRows();
}

bool ReplyReader::ReadStatus() {
  SkipWhiteSpace();
  AnswerRowReader element(reply_.substr(at_), "ErrorMsg");
  if (!element.NextRow()) return Fail("no status element ErrorMsg");
  bool hasCode = false;
  for (AnswerValue value; element.NextValue(&value);) {
    if (value.name == "code") hasCode = ReadCode(value.text, &code_);
    if (value.name == "msg") message_.assign(value.text);
  }
  if (element.Failed()) return Fail("a malformed status element");
  if (!hasCode) return Fail("the status element has no readable code");
  at_ += element.Consumed();
  return true;
}

bool ReplyReader::ReadFields() {
  if (Take("<METADATA/>")) return true;
  if (!Take("<METADATA>")) return Fail("neither </DATAPACKET> nor METADATA after the status element");
  const std::size_t end = reply_.find("</METADATA>", at_);
  if (end == std::string_view::npos) return Fail("METADATA has no end");
  AnswerRowReader definitions(reply_.substr(at_, end - at_), "FIELD");
  while (definitions.NextRow()) {
    ReplyField& field = fields_.emplace_back();
    for (AnswerValue value; definitions.NextValue(&value);) {
      if (value.name == "attrname") field.name.assign(value.text);
      if (value.name == "fieldtype") field.type = ReadDecimalInt(value.text);
      if (value.name == "WIDTH") field.width = ReadDecimalInt(value.text);
    }
  }
  if (definitions.Failed()) return Fail("a malformed FIELD in METADATA");
  at_ = end + std::string_view("</METADATA>").size();
  return true;
}

// The rows lie between "<ROWDATA>" and the "</ROWDATA>" before the end of
// the document: a value holds no '<', so no other text can end them.
bool ReplyReader::FindRows() {
  if (Take("<ROWDATA/>")) {
    if (!Take("</DATAPACKET>")) return Fail("no </DATAPACKET> after ROWDATA");
    SkipWhiteSpace();
    return at_ == reply_.size() || Fail("something follows </DATAPACKET>");
  }
  if (!Take("<ROWDATA>")) return Fail("no ROWDATA after METADATA");
  std::size_t end = reply_.size();
  while (end > at_ && IsXmlWhiteSpace(reply_[end - 1])) --end;
  const std::string_view tail = "</DATAPACKET>";
  // The length is tested first so that the subtraction cannot wrap and the match cannot reach back
  // before at_.
  if (end - at_ < tail.size() || reply_.substr(end - tail.size(), tail.size()) != tail) {
    return Fail("it does not end with </DATAPACKET>");
  }
  end -= tail.size();
  while (end > at_ && IsXmlWhiteSpace(reply_[end - 1])) --end;
  const std::string_view rowsEnd = "</ROWDATA>";
  if (end - at_ < rowsEnd.size() || reply_.substr(end - rowsEnd.size(), rowsEnd.size()) != rowsEnd) {
    return Fail("ROWDATA has no end");
  }
  rows_.emplace(reply_.substr(at_, end - rowsEnd.size() - at_), "ROW");
  values_.resize(fields_.size());
  // Not resized between rows, as values_ may view these strings.
  decoded_.resize(fields_.size());
  at_ = reply_.size();
  return true;
}

bool ReplyReader::NextRow() {
  if (!rows_) return false;
  if (!rows_->NextRow()) {
    if (rows_->Failed()) return Fail("a malformed row");
    rows_.reset();
    return false;
  }
  std::size_t count = 0;
  for (AnswerValue value; rows_->NextValue(&value); ++count) {
    // Tested before the store, because values_ has one slot per field.
    if (count == fields_.size()) return Fail("a row with more values than fields");
    if (value.needsEscape) {
      // The row reader reuses its decoding buffer for later values, so this text is copied;
      // unescaped values view reply_ itself.
      decoded_[count].assign(value.text);
      values_[count] = decoded_[count];
    } else {
      values_[count] = value.text;
    }
  }
  if (rows_->Failed()) return Fail("a malformed row");
  // With 3 fields and a row of 1 value, slots 1 and 2 are emptied; otherwise they would still show
  // an earlier row.
  for (std::size_t i = count; i < values_.size(); ++i) values_[i] = std::string_view();
  return true;
}

}  // namespace brixa
