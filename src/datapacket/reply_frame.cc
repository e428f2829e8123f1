/*
 * Builds the fixed texts of a reply in one pass over the fields, filling two strings side by side:
 * rowText gets the row pieces and head gets the field lines. Each upper-cased name is made in
 * rowText first, and AppendFieldLine escapes it from there into head.
 */
#include "datapacket/reply_frame.h"

#include <charconv>
#include <cstring>

#include "brixa/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

constexpr std::size_t kMaxDecimalSize = 11;  // "-2147483648"

char* WriteText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// No terminator is written; the result points to where the next text goes.
char* WriteDecimal(char* out, int32_t value) { return std::to_chars(out, out + kMaxDecimalSize, value).ptr; }

// The line written in place: room for its longest form claimed once, then
// cut to what was written.
void AppendFieldLine(std::string& out, std::string_view upperName, const FieldDef& field) {
  static constexpr std::string_view kStart = "<FIELD attrname=\"";
  static constexpr std::string_view kType = "\" fieldtype=\"";
  static constexpr std::string_view kWidth = "\" WIDTH=\"";
  static constexpr std::string_view kEnd = "\"/>\n";
  const std::size_t start = out.size();
  // Counts every name byte at its longest escaped form, because the writes below go through raw
  // pointers without a bounds check. upperName must not view out, whose bytes may move here.
  out.resize(start + kStart.size() + xml_escape::kMaxReferenceSize * upperName.size() + kType.size() +
             kWidth.size() + kEnd.size() + 2 * kMaxDecimalSize);
  char* at = WriteText(&out[start], kStart);
  for (char c : upperName) {
    const auto byte = static_cast<unsigned char>(c);
    if (xml_escape::kMarkup.escaped[byte]) {
      at = xml_escape::WriteReference(at, byte);
    } else {
      *at++ = c;
    }
  }
  at = WriteDecimal(WriteText(at, kType), field.fieldType);
  at = WriteText(WriteDecimal(WriteText(at, kWidth), field.width), kEnd);
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace

ReplyFrame MakeReplyFrame(std::string_view statusElement, const std::vector<FieldDef>& fields) {
  constexpr std::size_t kFieldLineGuess = 80;
  ReplyFrame frame;
  frame.head.reserve(statusElement.size() + 64 + kFieldLineGuess * fields.size());
  frame.head.append("<DATAPACKET>\n").append(statusElement).append("\n<METADATA>\n");
  frame.pieceEnds.reserve(fields.size() + 1);
  // The sum is exact: one field named ID gives 8 + 2 + 4 = 14 bytes, 9 before the value and 5
  // after it.
  std::size_t rowText = 8;  // "<ROW />\n"
  for (const FieldDef& def : fields) rowText += def.name.size() + 4;
  frame.rowText.reserve(rowText);
  for (std::size_t field = 0; field < fields.size(); ++field) {
    const FieldDef& def = fields[field];
    frame.rowText.append(field == 0 ? "<ROW " : "\" ");
    const std::size_t nameAt = frame.rowText.size();
    frame.rowText.append(def.name);
    RaiseAsciiLetters(frame.rowText.data() + nameAt, def.name.size());
    // Has to come before the equals sign is appended: the view runs to the end of rowText, which
    // is still the end of the name.
    AppendFieldLine(frame.head, std::string_view(frame.rowText).substr(nameAt), def);
    frame.rowText.append("=\"");
    frame.pieceEnds.push_back(frame.rowText.size());
  }
  frame.head.append("</METADATA>\n<ROWDATA>\n");
  frame.rowText.append(fields.empty() ? "<ROW />\n" : "\" />\n");
  frame.pieceEnds.push_back(frame.rowText.size());
  return frame;
}

}  // namespace brixa
