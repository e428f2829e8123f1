#include "datapacket/reply_frame.h"

#include "brixa/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

void AppendFieldLine(std::string& out, std::string_view upperName, const FieldDef& field) {
  out.append("<FIELD attrname=\"");
  AppendXmlEscaped(out, upperName);
  out.append("\" fieldtype=\"").append(IntToStr(field.fieldType));
  out.append("\" WIDTH=\"").append(IntToStr(field.width)).append("\"/>\n");
}

}  // namespace

ReplyFrame MakeReplyFrame(std::string_view statusElement, const std::vector<FieldDef>& fields) {
  constexpr std::size_t kFieldLineGuess = 80;
  ReplyFrame frame;
  frame.head.reserve(statusElement.size() + 64 + kFieldLineGuess * fields.size());
  frame.head.append("<DATAPACKET>\n").append(statusElement).append("\n<METADATA>\n");
  frame.pieceEnds.reserve(fields.size() + 1);
  std::size_t rowText = 8;  // "<ROW />\n"
  for (const FieldDef& def : fields) rowText += def.name.size() + 4;
  frame.rowText.reserve(rowText);
  for (std::size_t field = 0; field < fields.size(); ++field) {
    const FieldDef& def = fields[field];
    frame.rowText.append(field == 0 ? "<ROW " : "\" ");
    const std::size_t nameAt = frame.rowText.size();
    frame.rowText.append(def.name);
    RaiseAsciiLetters(frame.rowText.data() + nameAt, def.name.size());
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
