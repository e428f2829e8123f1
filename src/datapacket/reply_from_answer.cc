#include "datapacket/reply_from_answer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "brixa/xml_escape.h"
#include "datapacket/answer_layout.h"
#include "datapacket/answer_rows.h"
#include "datapacket/reply_frame.h"

namespace brixa {
namespace {

// The reply as it is written: room for the head and the first row, then
// for the whole reply as the first row predicts it, grown only when a reply
// outgrows that. Room is reserved, not filled: each page of a big reply is
// written once.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(std::size_t expected) { text_.reserve(expected); }

  std::size_t size() const { return text_.size(); }
  void Expect(std::size_t total) { text_.reserve(total); }

  void Put(std::string_view bytes) { text_.append(bytes); }
  void PutEscaped(std::string_view bytes) { AppendXmlEscaped(text_, bytes); }
  std::string Finish() { return std::move(text_); }

 private:
  std::string text_;
};

// The whole reply's size, judged by the first row: its reply line against
// the answer's bytes it came from, the same for every row of the rest, and
// a thirty-second more for rows whose values are longer.
std::size_t ExpectedReplySize(const ReplyFrame& frame, std::size_t firstLine, std::size_t firstAnswerBytes,
                              std::size_t rowsSize) {
  const double perAnswerByte = static_cast<double>(firstLine) / static_cast<double>(std::max<std::size_t>(firstAnswerBytes, 1));
  const double rows = perAnswerByte * static_cast<double>(rowsSize) * (1.0 + 1.0 / 32);
  return frame.head.size() + static_cast<std::size_t>(rows) + frame.rowText.size() + kReplyTail.size();
}

// One row line; false when the row has more values than there are fields,
// which no reading of the answer accepts.
bool PutRow(AnswerRowReader& rows, const ReplyFrame& frame, std::size_t fieldCount, ReplyBuffer& out) {
  std::size_t field = 0;
  for (AnswerValue value; rows.NextValue(&value); ++field) {
    if (field == fieldCount) return false;
    out.Put(frame.Piece(field));
    if (value.needsEscape) {
      out.PutEscaped(value.text);
    } else {
      out.Put(value.text);
    }
  }
  for (; field < fieldCount; ++field) out.Put(frame.Piece(field));
  out.Put(frame.Piece(fieldCount));
  return true;
}

std::string_view RowsOf(std::string_view answer, const AnswerLayout& layout) {
  return answer.substr(layout.rowsBegin, layout.rowsEnd - layout.rowsBegin);
}

}  // namespace

bool WriteReplyFromAnswer(std::string_view statusElement, std::string_view answer, std::string* reply) {
  AnswerLayout layout;
  if (!ReadAnswerLayout(answer, &layout)) return false;
  const std::string_view rowsText = RowsOf(answer, layout);
  const ReplyFrame frame = MakeReplyFrame(statusElement, layout.fields);
  ReplyBuffer out(frame.head.size() + frame.rowText.size() + kReplyTail.size());
  out.Put(frame.head);
  AnswerRowReader rows(rowsText);
  for (bool first = true; rows.NextRow(); first = false) {
    if (!PutRow(rows, frame, layout.fields.size(), out)) return false;
    if (first) out.Expect(ExpectedReplySize(frame, out.size() - frame.head.size(), rows.Consumed(), rowsText.size()));
  }
  if (rows.Failed()) return false;
  out.Put(kReplyTail);
  *reply = out.Finish();
  return true;
}

bool ReadFirstValue(std::string_view answer, std::string* value) {
  AnswerLayout layout;
  if (!ReadAnswerLayout(answer, &layout)) return false;
  AnswerRowReader rows(RowsOf(answer, layout));
  std::string first;
  for (bool firstRow = true; rows.NextRow(); firstRow = false) {
    std::size_t count = 0;
    for (AnswerValue next; rows.NextValue(&next); ++count) {
      if (count == layout.fields.size()) return false;
      if (firstRow && count == 0) first.assign(next.text);
    }
  }
  if (rows.Failed()) return false;
  *value = std::move(first);
  return true;
}

}  // namespace brixa
