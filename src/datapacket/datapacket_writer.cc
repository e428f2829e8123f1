#include "datapacket/datapacket_writer.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "datapacket/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

constexpr std::string_view kTail = "</ROWDATA>\n</DATAPACKET>";

// The texts of a reply that do not depend on the values, made once: the
// reply up to its "<ROWDATA>" line, and the pieces of a row line around its
// values, one after the other in rowText. A row line is piece 0, the first
// value, piece 1, the second value, ..., the last value, then the last
// piece: "<ROW NAME=\"" before the first value, "\" NAME=\"" before each
// other, "\" />\n" after the last ("<ROW />\n" for a table without fields).
struct ReplyFrame {
  std::string head;
  std::string rowText;
  std::vector<std::size_t> pieceEnds;  // where each piece ends in rowText

  std::string_view Piece(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : pieceEnds[index - 1];
    return std::string_view(rowText.data() + start, pieceEnds[index] - start);
  }
};

void AppendFieldLine(std::string& out, std::string_view upperName, const FieldDef& field) {
  out.append("<FIELD attrname=\"");
  AppendXmlEscaped(out, upperName);
  out.append("\" fieldtype=\"").append(IntToStr(field.fieldType));
  out.append("\" WIDTH=\"").append(IntToStr(field.width)).append("\"/>\n");
}

ReplyFrame MakeFrame(std::string_view statusElement, const ResultSet& table) {
  constexpr std::size_t kFieldLineGuess = 80;
  ReplyFrame frame;
  frame.head.reserve(statusElement.size() + 64 + kFieldLineGuess * table.FieldCount());
  frame.head.append("<DATAPACKET>\n").append(statusElement).append("\n<METADATA>\n");
  frame.pieceEnds.reserve(table.FieldCount() + 1);
  for (uint32_t field = 0; field < table.FieldCount(); ++field) {
    const FieldDef& def = table.FieldAt(field);
    frame.rowText.append(field == 0 ? "<ROW " : "\" ");
    const std::size_t nameAt = frame.rowText.size();
    frame.rowText.append(def.name);
    RaiseAsciiLetters(frame.rowText.data() + nameAt, def.name.size());
    AppendFieldLine(frame.head, std::string_view(frame.rowText).substr(nameAt), def);
    frame.rowText.append("=\"");
    frame.pieceEnds.push_back(frame.rowText.size());
  }
  frame.head.append("</METADATA>\n<ROWDATA>\n");
  frame.rowText.append(table.FieldCount() == 0 ? "<ROW />\n" : "\" />\n");
  frame.pieceEnds.push_back(frame.rowText.size());
  return frame;
}

// The size of the reply, and which rows hold a value that needs escaping:
// the other rows are copied as they are.
struct ReplyPlan {
  std::size_t size = 0;
  std::vector<bool> escapedRows;  // by row number - 1
};

ReplyPlan PlanReply(const ReplyFrame& frame, const ResultSet& table) {
  ReplyPlan plan;
  plan.size = frame.head.size() + frame.rowText.size() * table.RowCount() + kTail.size();
  plan.escapedRows.resize(table.RowCount());
  for (uint32_t row = 1; row <= table.RowCount(); ++row) {
    std::size_t raw = 0;
    std::size_t escaped = 0;
    for (uint32_t field = 0; field < table.FieldCount(); ++field) {
      const std::string_view value = table.ValueAt(row, field);
      raw += value.size();
      escaped += XmlEscapedSize(value);
    }
    plan.size += escaped;
    plan.escapedRows[row - 1] = escaped != raw;
  }
  return plan;
}

// Copies into a reply that already has its planned size.
class ReplyFiller {
 public:
  explicit ReplyFiller(char* out) : out_(out) {}
  void Put(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  void PutEscaped(std::string_view text) {
    std::string escaped;
    AppendXmlEscaped(escaped, text);
    Put(escaped);
  }

 private:
  char* out_;
};

void PutRow(ReplyFiller& out, const ReplyFrame& frame, const ResultSet& table, uint32_t row, bool escaped) {
  for (uint32_t field = 0; field < table.FieldCount(); ++field) {
    out.Put(frame.Piece(field));
    if (escaped) {
      out.PutEscaped(table.ValueAt(row, field));
    } else {
      out.Put(table.ValueAt(row, field));
    }
  }
  out.Put(frame.Piece(table.FieldCount()));
}

}  // namespace

std::string WriteDataPacket(std::string_view statusElement, const ResultSet& table) {
  const ReplyFrame frame = MakeFrame(statusElement, table);
  const ReplyPlan plan = PlanReply(frame, table);
  std::string reply(plan.size, '\0');
  ReplyFiller out(reply.data());
  out.Put(frame.head);
  for (uint32_t row = 1; row <= table.RowCount(); ++row) PutRow(out, frame, table, row, plan.escapedRows[row - 1]);
  out.Put(kTail);
  return reply;
}

}  // namespace brixa
